// Two corvanta_helper runs for the same tool started together on one fresh machine, as when the
// user starts the installer twice: both end with 0, the machine holds what one run leaves (the
// tool installed once, the committed package in the cache, no temporary file or folder of either
// run) and a third run finds the tool installed. One run of each route on the same machine shows
// what that clean state is. Where the two runs meet is left to the machine's own timing: a run
// may or may not reach a shared file while the other works on it, so every repeat starts afresh.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_fixture.h"
#include "helper_machine.h"
#include "helper_run.h"
#include "platform/package_store.h"
#include "support/config_host.h"
#include "support/host_files.h"

namespace knt::e2e {
namespace {

constexpr const char* kLocal = "C:\\Users\\User\\AppData\\Local";
constexpr const char* kCache = "C:\\Users\\User\\AppData\\Local\\Corvanta_cache\\ai_tools";
constexpr const char* kPortableRoot = "C:\\Users\\User\\AppData\\Local\\Programs\\Codex";
constexpr const char* kGitCmd = "C:\\Program Files\\Git\\cmd";
constexpr int kRepeats = 3;

enum class Route { CodexMsix, CodexPortable, OpenCode, Claude };

struct RouteCase {
  Route route;
  const char* name;          // in the test's name
  const char* tool_id;       // on the helper's command line
  const char* printed;       // the tool's name in the helper's log lines
  const char* cache_folder;  // below ai_tools in the package cache
  const char* package;       // the package's file name there
};

constexpr RouteCase kRoutes[] = {
    {Route::CodexMsix, "CodexMsix", "codex", "ChatGptCodex", "chatgpt_codex", "Codex.msix"},
    {Route::CodexPortable, "CodexPortable", "codex", "ChatGptCodex", "chatgpt_codex", "Codex.msix"},
    {Route::OpenCode, "OpenCode", "opencode", "OpenCode", "opencode", "OpenCode.exe"},
    {Route::Claude, "Claude", "claude", "Claude", "claude", "Claude.zip"},
};

const RouteCase& route_case(Route route) {
  for (const RouteCase& c : kRoutes) {
    if (c.route == route) return c;
  }
  return kRoutes[0];
}

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

// The name of a temporary file or folder that a run makes and removes itself: the download's
// part file, its resume record and folder, the temporary files of writes and copies, the
// portable Codex's staging and set-aside folders, the runtime and skills copies in progress.
bool temporary_name(const std::string& name) {
  for (const char* end : {".part", ".dat", ".tmp", ".copy"}) {
    if (name.ends_with(end)) return true;
  }
  for (const char* start : {".lumivane-", "Codex.rollback-", ".write-test-", ".metadata-"}) {
    // The Claude runtime's record of a finished copy stays by design.
    if (name.starts_with(start) && name != ".lumivane-installed") return true;
  }
  return name == ".download-cache";
}

// Every entry below a host folder (links not followed) with a temporary name.
std::vector<std::string> temporary_entries(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (temporary_name(it->path().filename().string())) {
      found.push_back(fs::relative(it->path(), root).string());
    }
  }
  return found;
}

// The exit code, the stage lines and the warnings and errors of a run.
std::string describe(const HelperRun& run) {
  std::string text = "exit code " + std::to_string(run.exit_code) + "\nstdout:\n" + run.out;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    if (line.find(" WARN ") != std::string::npos || line.find(" ERROR ") != std::string::npos) {
      text += line + "\n";
    }
  }
  return text;
}

class HelperRouteTest : public E2eTest {
 protected:
  void SetUp() override {
    // tools/deps installs nginx: without it these runs cannot be tested, and that is a failure.
    ASSERT_TRUE(test::NginxRunner::available()) << "nginx is not installed (tools/deps installs it)";
    place(KNT_CORVANTA_HELPER, kHelper);
  }

  // The machine as the route's single-run tests have it.
  void prepare(Route route) {
    switch (route) {
      case Route::OpenCode:
        set_standin("opencode_setup", {{"version", "2.0.1"}});
        break;
      case Route::Claude:
        ASSERT_NO_FATAL_FAILURE(prepare_appx_machine(machine_));
        break;
      case Route::CodexMsix:
        ASSERT_NO_FATAL_FAILURE(prepare_codex_machine(machine_));
        break;
      case Route::CodexPortable:
        ASSERT_NO_FATAL_FAILURE(prepare_codex_machine(machine_));
        ASSERT_NO_FATAL_FAILURE(block_sideloading());
        break;
    }
  }

  // The tool as one run installs it, once.
  void expect_installed_once(Route route) {
    const auto registrations = [](const char* name) -> size_t {
      auto found = platform::package_store::find_registrations(name);
      return found ? found->size() : 0;
    };
    switch (route) {
      case Route::CodexMsix:
        EXPECT_EQ(registrations("OpenAI.Codex"), 1u);
        EXPECT_FALSE(exists(kPortableRoot));
        break;
      case Route::CodexPortable:
        EXPECT_EQ(registrations("OpenAI.Codex"), 0u);
        EXPECT_TRUE(fs::is_regular_file(host(std::string(kPortableRoot) + "\\Codex.exe")));
        EXPECT_EQ(read_bytes(host(std::string(kPortableRoot) + "\\.corvanta-portable")), "26.2.0.0");
        break;
      case Route::OpenCode: {
        const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OpenCode";
        auto version = reg::query_value({reg::Root::CurrentUser, key}, "DisplayVersion");
        ASSERT_TRUE(version) << "no uninstall entry";
        EXPECT_EQ(version->as_string().value_or(""), "2.0.1");
        EXPECT_TRUE(fs::is_regular_file(host(std::string(kLocal) + "\\Programs\\OpenCode\\OpenCode.exe")));
        break;
      }
      case Route::Claude:
        EXPECT_EQ(registrations("Claude"), 1u);
        EXPECT_TRUE(fs::is_regular_file(host(std::string(kGitCmd) + "\\git.exe")));
        EXPECT_TRUE(fs::is_regular_file(
            host(std::string(kLocal) + "\\Claude-3p\\claude-code\\2.1.30\\claude.exe")));
        break;
    }
  }

  // The cache holds the committed package, whose digest the configuration names, beside the
  // task folders of Claude runs (one per run, kept by design); nothing of either run is left
  // behind in the user's profile or the programs folder.
  void expect_clean_cache_and_profile(const RouteCase& c, const test::ConfigHost& config) {
    const fs::path folder = host(std::string(kCache) + "\\" + c.cache_folder);
    ASSERT_TRUE(fs::is_directory(folder));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (c.route == Route::Claude && entry.is_directory()) continue;
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{c.package});
    EXPECT_EQ(test::file_sha256_hex(folder / c.package), config.sha256(c.tool_id));
    EXPECT_EQ(temporary_entries(host(kLocal)), std::vector<std::string>{});
    EXPECT_EQ(temporary_entries(host("C:\\Program Files")), std::vector<std::string>{});
  }

  // A later run, started as from the desktop with the Path the registry holds (Git's folder in
  // it once Claude's run installed Git), finds the tool installed and does nothing else.
  void expect_third_run_finds_it_installed(const RouteCase& c) {
    platform::env::unset("Path");
    const HelperRun third = run_helper_program(c.tool_id);
    EXPECT_EQ(third.exit_code, 0u) << describe(third);
    EXPECT_EQ(third.out, "");
    EXPECT_NE(third.err.find(std::string("corvanta_helper already_installed tool_id=") + c.printed +
                             " skip_download_and_install"),
              std::string::npos)
        << describe(third);
  }
};

// A run that did not meet the other's part file locked, nor any file of it in use.
void expect_no_file_in_use(const HelperRun& run) {
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    EXPECT_EQ(line.find("3010 FILE_IN_USE"), std::string::npos) << line;
    EXPECT_EQ(line.find("being used by another process"), std::string::npos) << line;
  }
}

class HelperOneRunTest : public HelperRouteTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(HelperOneRunTest, OneRunInstallsCleanly) {
  const RouteCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c.route));
  test::ConfigHost config(machine_);
  const HelperRun run = run_helper_program(c.tool_id);
  ASSERT_EQ(run.exit_code, 0u) << describe(run);
  expect_no_file_in_use(run);
  expect_installed_once(c.route);
  expect_clean_cache_and_profile(c, config);
  expect_third_run_finds_it_installed(c);
}

INSTANTIATE_TEST_SUITE_P(Routes, HelperOneRunTest, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           return std::string(info.param.name);
                         });

// A run killed while it copied Claude's runtime, beside a run that installed Claude: its copy
// in progress stays beside the installed runtime. The next run, which finds Claude installed,
// removes it and leaves the installed runtime as it is.
TEST_F(HelperRouteTest, TheNextRunRemovesAKilledRunsRuntimeCopyBesideAnInstalledClaude) {
  ASSERT_NO_FATAL_FAILURE(prepare(Route::Claude));
  test::ConfigHost config(machine_);
  const HelperRun install = run_helper_program("claude");
  ASSERT_EQ(install.exit_code, 0u) << describe(install);
  // A helper that has ended stands for the killed run.
  auto ended = start_helper_program("none");
  ASSERT_TRUE(ended);
  ASSERT_EQ(collect_helper_run(*ended).exit_code, 4u);
  const std::string versions = std::string(kLocal) + "\\Claude-3p\\claude-code";
  const fs::path killed_copy =
      host(versions + "\\.lumivane-runtime-" + std::to_string(ended->pid()) + "-1");
  test::write_host_file(killed_copy / "claude.exe", "half of it");
  const test::HostTree installed = test::read_host_tree(host(versions + "\\2.1.30"));
  ASSERT_FALSE(installed.empty());

  expect_third_run_finds_it_installed(route_case(Route::Claude));
  EXPECT_FALSE(fs::exists(killed_copy));
  EXPECT_EQ(test::read_host_tree(host(versions + "\\2.1.30")), installed);
}

// Where the package is when the two runs start: still to be downloaded, both runs then meeting
// in the download, or already committed in the cache (from an earlier run), both runs going
// straight to the install route and meeting there.
enum class Start { Download, Cached };

void PrintTo(Start start, std::ostream* out) {
  *out << (start == Start::Cached ? "cached" : "download");
}

class HelperSideBySideTest
    : public HelperRouteTest,
      public ::testing::WithParamInterface<std::tuple<RouteCase, Start, int>> {
 protected:
  // The configuration's package file placed in the cache as a finished download leaves it.
  void place_cached_package(const RouteCase& c) {
    for (const test::HostedPackage& package : test::default_packages()) {
      if (package.file_name != c.package) continue;
      const fs::path cached = host(std::string(kCache) + "\\" + c.cache_folder + "\\" + c.package);
      fs::create_directories(cached.parent_path());
      fs::copy_file(package.source, cached);
      return;
    }
    FAIL() << "no hosted package " << c.package;
  }

  // Both helpers started before either is waited for, their output read at the same time.
  std::array<HelperRun, 2> run_two_at_once(const char* tool_id) {
    std::array<HelperRun, 2> runs;
    auto first = start_helper_program(tool_id);
    auto second = start_helper_program(tool_id);
    if (!first || !second) return runs;
    std::thread reader([&] { runs[0] = collect_helper_run(*first); });
    runs[1] = collect_helper_run(*second);
    reader.join();
    return runs;
  }
};

TEST_P(HelperSideBySideTest, TwoRunsAtOnceInstallOnceAndLeaveNothingBehind) {
  const RouteCase& c = std::get<0>(GetParam());
  const Start start = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(prepare(c.route));
  if (start == Start::Cached) {
    ASSERT_NO_FATAL_FAILURE(place_cached_package(c));
  }
  test::ConfigHost config(machine_);
  const std::array<HelperRun, 2> runs = run_two_at_once(c.tool_id);
  for (const HelperRun& run : runs) EXPECT_EQ(run.exit_code, 0u) << describe(run);
  expect_installed_once(c.route);
  expect_clean_cache_and_profile(c, config);
  expect_third_run_finds_it_installed(c);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HelperSideBySideTest,
    ::testing::Combine(::testing::ValuesIn(kRoutes), ::testing::Values(Start::Download, Start::Cached),
                       ::testing::Range(1, kRepeats + 1)),
    [](const ::testing::TestParamInfo<std::tuple<RouteCase, Start, int>>& info) {
      const bool cached = std::get<1>(info.param) == Start::Cached;
      return std::string(std::get<0>(info.param).name) + (cached ? "_Cached_" : "_") +
             std::to_string(std::get<2>(info.param));
    });

// The same two runs, for what they write on standard error: the run that comes second to the
// shared download waits for the first instead of failing on its part file, and neither meets any
// file of the other in use, whether or not it gets over it.
class HelperSideBySideOutputTest : public HelperSideBySideTest {};

TEST_P(HelperSideBySideOutputTest, TwoRunsAtOnceMeetNoFileInUse) {
  const RouteCase& c = std::get<0>(GetParam());
  ASSERT_NO_FATAL_FAILURE(prepare(c.route));
  test::ConfigHost config(machine_);
  const std::array<HelperRun, 2> runs = run_two_at_once(c.tool_id);
  for (const HelperRun& run : runs) {
    ASSERT_NE(run.exit_code, 0xFFFFFFFFu);
    expect_no_file_in_use(run);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HelperSideBySideOutputTest,
    ::testing::Combine(::testing::ValuesIn(kRoutes), ::testing::Values(Start::Download),
                       ::testing::Range(1, kRepeats + 1)),
    [](const ::testing::TestParamInfo<std::tuple<RouteCase, Start, int>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<2>(info.param));
    });

}  // namespace
}  // namespace knt::e2e
