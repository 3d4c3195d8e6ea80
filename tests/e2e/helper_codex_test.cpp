// corvanta_helper --tool-id codex as a whole program on a fresh machine, against the local
// configuration host: the built Codex.msix is fetched, downloaded and installed by the MSIX route
// on a default machine and by the portable route where the sideloading policy forbids MSIX.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_fixture.h"
#include "helper_machine.h"
#include "helper_run.h"
#include "platform/package_store.h"
#include "support/config_host.h"

namespace knt::e2e {
namespace {

// The MSIX test asserts this folder is absent; the portable test asserts it holds Codex.exe and
// the .corvanta-portable marker.
constexpr const char* kPortableRoot = "C:\\Users\\User\\AppData\\Local\\Programs\\Codex";

class HelperCodexTest : public E2eTest {
 protected:
  // The preparation asserts inside a void helper, which returns only from that helper;
  // ASSERT_NO_FATAL_FAILURE stops SetUp too, so no test runs on a half-prepared machine.
  void SetUp() override {
    if (!test::NginxRunner::available()) GTEST_SKIP() << "nginx is not installed";
    place(KNT_CORVANTA_HELPER, kHelper);
    ASSERT_NO_FATAL_FAILURE(prepare_codex_machine(machine_));
  }

  HelperRun run_codex() { return run_helper_program("codex"); }

  // Keeps the last matching line, so a later line overrides an earlier one; with no match it
  // returns "", on which the caller's find fails and the whole log is printed.
  static std::string last_line_with(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    std::string found;
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) found = line;
    }
    return found;
  }
};

TEST_F(HelperCodexTest, MsixRouteRegistersCodex) {
  // The host must exist before the helper runs and fetches its configuration, and it lasts for the
  // test body.
  test::ConfigHost host(machine_);
  const HelperRun run = run_codex();
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  // The stage-2 start line must be followed directly by the stage-3 start line.
  EXPECT_NE(run.out.find("S\t2\t0\nS\t3\t0\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("S\t3\t100\n")) << run.out;
  EXPECT_NE(last_line_with(run.err, "phase=routing event=selected")
                .find("detail=route=msix source=capability+preflight"),
            std::string::npos)
      << run.err;
  EXPECT_NE(last_line_with(run.err, "phase=workflow event=completed")
                .find("route=msix installed_version=26.2.0.0 validation=static runtime_probe=disabled"),
            std::string::npos)
      << run.err;
  auto registered = platform::package_store::find_registrations("OpenAI.Codex");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->front().version.text(), "26.2.0.0");
  EXPECT_FALSE(exists(kPortableRoot));
}

TEST_F(HelperCodexTest, BlockedSideloadingTakesThePortableRoute) {
  // The policy is written before the run, so the helper's routing sees sideloading forbidden.
  ASSERT_NO_FATAL_FAILURE(block_sideloading());
  test::ConfigHost host(machine_);
  const HelperRun run = run_codex();
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  // No stage-3 line appears: stage 2 leads straight to stage 4 at 0, then 100.
  EXPECT_TRUE(run.out.ends_with("S\t2\t0\nS\t4\t0\nS\t4\t100\n")) << run.out;
  EXPECT_NE(last_line_with(run.err, "phase=routing event=selected").find("route=portable"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(exists(std::string(kPortableRoot) + "\\Codex.exe"));
  EXPECT_TRUE(exists(std::string(kPortableRoot) + "\\.corvanta-portable"));
  EXPECT_FALSE(platform::package_store::find_registrations("OpenAI.Codex"));
}

}  // namespace
}  // namespace knt::e2e
