// The Codex workflow with the machine's own steps on a fresh machine: Windows PowerShell and
// taskkill are the stand-ins, the package store and package manager are the machine's.
#include "ai_tools/codex/machine_steps.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helper/log_capture.h"
#include "helper/stage_capture.h"
#include "platform/env.h"
#include "platform/package_store.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/system_programs.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

namespace store = platform::package_store;
// The package path as the machine sees it; machine_.host maps it to the host file that SetUp
// writes and install() reads.
constexpr const char* kPackage = "C:\\Users\\User\\AppData\\Local\\Corvanta_cache\\ai_tools\\codex\\Codex.msix";

class MachineRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::install_system_programs(machine_.machine()));
    namespace services = platform::services;
    ASSERT_TRUE(services::create({.name = "AppXSvc", .display_name = "AppX Deployment Service",
                                  .status = {.state = services::State::Running}}));
    ASSERT_TRUE(services::create({.name = "ClipSVC", .display_name = "Client License Service"}));
    ASSERT_TRUE(store::add_registration(
        {.name = "Microsoft.DesktopAppInstaller", .version = {1, 21, 3482, 0}}));
    knt::test::write_msix(machine_.host(kPackage),
                          knt::test::MsixLayout{.version = "26.2.0.0", .min_os_version = "10.0.19041.0"});
    // The portable install root under the machine's LOCALAPPDATA; the tests look for Codex.exe,
    // the .corvanta-portable marker or no folder at all there.
    root_ = *platform::env::get("LOCALAPPDATA") + "\\Programs\\Codex";
  }

  // Runs the workflow with a trace of a fixed id; the UAC test relies on that id naming the
  // provision work folder it expects to be removed.
  common::Expected<void, AiToolsError> install() {
    return install_codex(kPackage, trace::CodexInstallTrace::start("helper-1765584000000-0"));
  }
  // Keeps scanning, so the last matching line under the codex_install prefix wins; with no match
  // it returns an empty string, and the callers' find then yields npos, so the test fails instead
  // of crashing.
  std::string line(std::string_view part) const {
    std::string found;
    for (const std::string& l : log_.messages_starting("ai_tools codex_install")) {
      if (l.find(part) != std::string::npos) found = l;
    }
    return found;
  }
  // A machine-wide AllowAllTrustedApps of 0 lets routing pick the portable route from capability
  // alone, which the blocked-sideloading test reads back in its reason text.
  void block_sideloading() {
    const platform::registry::KeyPath key{platform::registry::Root::LocalMachine,
                                          "SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"};
    ASSERT_TRUE(platform::registry::create_key(key));
    ASSERT_TRUE(platform::registry::set_value(key, "AllowAllTrustedApps",
                                              platform::registry::Value::dword(0)));
  }

  knt::test::StageCapture stages_;
  // Elevated by default, so the MSIX route can provision without a consent prompt; the UAC test
  // turns this off.
  knt::test::ScratchMachine machine_{{"elevated", true}};
  knt::test::LogCapture log_{"info"};
  std::string root_;
};

TEST_F(MachineRouteTest, MsixRouteProvisionsAndRegistersCodex) {
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().code << "\n" << log_.text();
  // Stage 2 then stage 3 open the run and stage 3 reaching 100 closes it: the MSIX route finished
  // without falling back to stage 4.
  EXPECT_TRUE(stages_.text().starts_with("S\t2\t0\nS\t3\t0\n")) << stages_.text();
  EXPECT_TRUE(stages_.text().ends_with("S\t3\t100\n")) << stages_.text();
  EXPECT_NE(line("phase=routing event=selected").find("route=msix source=capability+preflight"),
            std::string::npos)
      << log_.text();
  EXPECT_NE(line("phase=workflow event=completed").find("route=msix installed_version=26.2.0.0"),
            std::string::npos);
  // find_registrations is false when nothing is registered, as the next test relies on; here
  // front() is the OpenAI.Codex registration the route made.
  auto registered = store::find_registrations("OpenAI.Codex");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->front().version.text(), "26.2.0.0");
  EXPECT_FALSE(std::filesystem::exists(machine_.host(root_)));
}

TEST_F(MachineRouteTest, BlockedSideloadingInstallsThePortableCopy) {
  block_sideloading();
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error().code << "\n" << log_.text();
  // Stage 3 never starts: with sideloading blocked, routing goes from stage 2 straight to the
  // portable stage 4.
  EXPECT_EQ(stages_.text(), "S\t2\t0\nS\t4\t0\nS\t4\t100\n");
  EXPECT_NE(line("phase=routing event=selected")
                .find("route=portable source=capability reason=AllowAllTrustedApps=0 at "),
            std::string::npos)
      << log_.text();
  EXPECT_TRUE(std::filesystem::exists(machine_.host(root_ + "\\Codex.exe")));
  EXPECT_FALSE(store::find_registrations("OpenAI.Codex"));
}

TEST_F(MachineRouteTest, DeclinedUacFallsBackFromStageThreeToStageFour) {
  machine_.set("elevated", false);  // the helper runs as a standard user and asks for consent
  const auto answers = machine_.root() / "answers.txt";
  // The answers file declines the User Account Control prompt; the variable points the machine's
  // dialogs at it and is unset right after install() so no other step sees the answer.
  std::ofstream(answers) << "User Account Control = no\n";
  platform::env::set("PLATFORM_DIALOG_ANSWERS", answers.string());
  auto installed = install();
  platform::env::unset("PLATFORM_DIALOG_ANSWERS");
  ASSERT_TRUE(installed) << installed.error().code << "\n" << log_.text();
  // Stage 3 starts, the declined consent ends provisioning, and stage 4 runs to 100 in its place.
  EXPECT_EQ(stages_.text(), "S\t2\t0\nS\t3\t0\nS\t4\t0\nS\t4\t100\n");
  EXPECT_NE(line("phase=routing event=fallback")
                .find("from=provisioning to=portable reason=UAC authorization was cancelled (OS_ERROR_1223)"),
            std::string::npos)
      << log_.text();
  EXPECT_TRUE(std::filesystem::exists(machine_.host(root_ + "\\.corvanta-portable")));
  EXPECT_FALSE(std::filesystem::exists(
      machine_.host("C:\\Users\\User\\AppData\\Local\\Corvanta_cache\\ai_tools\\codex\\"
                    ".codex-provision-helper-1765584000000-0")));
}

TEST_F(MachineRouteTest, CodexRunningFromThePortableRootBlocksTheUpdate) {
  block_sideloading();
  // A previous portable Codex, running.
  const std::filesystem::path host_root = machine_.host(root_);
  std::filesystem::create_directories(host_root);
  std::filesystem::copy_file(KNT_CODEX_STANDIN, host_root / "Codex.exe");
  std::ofstream(host_root / ".corvanta-portable") << "26.1.0.0";
  // run_ms of -1 is set so the started Codex is still running when install() probes the portable
  // root.
  machine_.set("standins", {{"codex", {{"run_ms", -1}}}});
  auto codex = platform::process::start({.command_line = "\"" + root_ + "\\Codex.exe\"",
                                         .std_in = platform::process::Stdio::Null,
                                         .std_out = platform::process::Stdio::Null,
                                         .std_err = platform::process::Stdio::Null});
  ASSERT_TRUE(codex) << codex.error().message;

  auto installed = install();
  // The process is terminated and awaited before the assertions, so a failing assertion does not
  // leave it running.
  if (auto handle = platform::process::ProcessHandle::open(codex->pid())) (void)handle->terminate(1);
  (void)codex->wait(std::chrono::seconds(10));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "CODEX_PORTABLE_INSTALL_FAILED");
  EXPECT_NE(line("phase=workflow event=failed")
                .find("reason=Codex is running from the portable install directory; close it and retry"),
            std::string::npos)
      << log_.text();
  std::ifstream marker(host_root / ".corvanta-portable");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "26.1.0.0");
  EXPECT_FALSE(stages_.text().ends_with("S\t4\t100\n"));
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
