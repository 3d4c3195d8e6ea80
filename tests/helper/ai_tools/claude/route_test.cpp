// The Claude route on fresh machines with the real stand-ins: Windows PowerShell (MSIX step and
// VirtualMachinePlatform), the package store and package manager, git and the Git installer.
#include "ai_tools/ai_tool_helper/install_claude.h"

#include "platform/call_record.h"
#include "platform/process_id.h"
#include "rjbase/product_hosts.h"
#include "platform/registry.h"
#include "route_fixture.h"
#include "support/config_host.h"
#include "support/msix_builder.h"

#include <zip.h>

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace fs = std::filesystem;
namespace store = platform::package_store;
using ai_tool_helper::install_claude;
// Target folder of runtime 2.1.30; the route copies claude.exe, .payload and .verified here.
constexpr const char* kRuntime = "C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code\\2.1.30";
// Stage lines of a whole successful route, each "S", stage and percent: stage 2 at 0 and 45, then
// stage 4 at 0, 70, 90 and 100.
constexpr const char* kAllStages = "S\t2\t0\nS\t2\t45\nS\t4\t0\nS\t4\t70\nS\t4\t90\nS\t4\t100\n";

class ClaudeRouteTest : public test::RouteFixture {
 protected:
  // What the configuration host serves: Claude.zip with the Git installer as its dependency.
  static std::vector<knt::test::HostedPackage> claude_with_git() {
    // The Git installer is served under the key "git windows", which hosted_git uses to fetch its
    // sha256.
    return {{"claude", "Claude.zip", test::kBuiltPackages / "Claude.zip", "1",
             knt::test::HostedDependency{"git windows", test::kGitPackage,
                                         test::kBuiltPackages / test::kGitPackage}}};
  }
  // The "git" dependency as the configuration names that installer.
  static DependencyPackage hosted_git(const knt::test::ConfigHost& host) {
    // The download URL is the configuration server host, then /packages/ and the installer's file
    // name, matching where the host serves it.
    return {.name = "git",
            .download_url = std::string("https://") + corvanta::hosts::kConfigServerHost +
                            "/packages/" + test::kGitPackage,
            .sha256 = host.sha256("git windows"),
            .arguments = {}};
  }
  size_t powershell_calls(const char* kind) const {
    auto calls = platform::calls::list({.standin = "powershell.exe", .function = kind});
    return calls ? calls->size() : 0;
  }
};

TEST_F(ClaudeRouteTest, GitPresentAndFeatureEnabledInstallsWithoutRebootLine) {
  put_git_on_path();
  set_features("Enabled");
  // The package is named Claude.ZIP; the install succeeds, so the route's ZIP check accepts an
  // upper-case extension.
  auto installed = install_claude(put_package("Claude.ZIP"), {});
  ASSERT_TRUE(installed) << installed.error().message << "\n" << log_.text();
  EXPECT_EQ(stages_.text(), kAllStages);
  EXPECT_TRUE(logged("corvanta_helper claude_git_available skip_dependency_install"));
  // The feature is already Enabled, so the route never asks PowerShell to enable it.
  EXPECT_EQ(powershell_calls("feature_enable"), 0u);
  const auto result = result_file();
  // gitInstalled is false because git was found on the search path, not installed by this run.
  EXPECT_EQ(result, nlohmann::json::parse(R"({"success":true,"rebootRequired":false,"msixInstalled":true,
      "gitInstalled":false,"vmpEnabledBefore":true,"vmpEnabledAfter":true,"errorCode":null,"errorMessage":null})"));
  auto registered = store::find_registrations("Claude");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->front().version.text(), "1.0.3218.0");
  EXPECT_TRUE(logged("pass=1/2 attempt=1/10 registered=true healthy=true version=1.0.3218.0 status_issues=none"));
  for (const char* name : {".payload", ".verified", "claude.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(machine_.host(std::string(kRuntime) + "\\" + name))) << name;
  }
  EXPECT_TRUE(logged("ai_tools claude_elevated_task_completed_in_current_process context="));
}

TEST_F(ClaudeRouteTest, DisabledFeatureIsEnabledAndTheRebootLineComesBeforeTheLastStage) {
  put_git_on_path();
  auto installed = install_claude(put_package(), {});
  ASSERT_TRUE(installed) << installed.error().message << "\n" << log_.text();
  // The reboot line "R\t1" comes after stage 4 at 90 and before stage 4 at 100.
  EXPECT_EQ(stages_.text(), "S\t2\t0\nS\t2\t45\nS\t4\t0\nS\t4\t70\nS\t4\t90\nR\t1\nS\t4\t100\n");
  EXPECT_EQ(result_file()["rebootRequired"], true);
  EXPECT_EQ(result_file()["vmpEnabledBefore"], false);
  EXPECT_EQ(result_file()["vmpEnabledAfter"], true);
  EXPECT_TRUE(logged("ai_tools claude_vmp_enable_begin detected_state=Disabled"));
  EXPECT_TRUE(logged("ai_tools claude_vmp_enable_completed before_state=Disabled after_state=EnablePending "
                     "restart_needed=true"));
  EXPECT_TRUE(logged("corvanta_helper claude_virtual_machine_platform_enabled action=restart_required"));
  EXPECT_TRUE(logged("corvanta_helper reboot_required_reported value=1"));
}

TEST_F(ClaudeRouteTest, AnEnableFailureStillInstallsWithoutReboot) {
  put_git_on_path();
  // Enabling the feature fails; the route logs it, carries on, and reports no reboot.
  set_standin("powershell", "feature_enable_error", "The operation failed.");
  auto installed = install_claude(put_package(), {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(stages_.text(), kAllStages);
  EXPECT_EQ(result_file()["success"], true);
  EXPECT_EQ(result_file()["rebootRequired"], false);
  EXPECT_EQ(result_file()["vmpEnabledAfter"], false);
  EXPECT_TRUE(logged("ai_tools claude_vmp_enable_failed detected_state=Disabled"));
  EXPECT_TRUE(logged("ai_tools claude_vmp_setup_failed action=continue_claude_install error=Windows PowerShell "
                     "exited with exit code: 1"));
}

TEST_F(ClaudeRouteTest, GitMissingWithoutADependencyEndsWithExitCode4) {
  struct Case {
    const char* label;
    bool git_on_path;
  };
  // Both cases count as Git missing: no git on the search path, and a git that exits with 1.
  for (const Case c : {Case{"no git", false}, Case{"git exits with 1", true}}) {
    SCOPED_TRACE(c.label);
    if (c.git_on_path) {
      put_git_on_path();
      set_standin("git", "exit_code", 1);
    }
    // stages_ accumulates across cases, so only the lines this case added are compared.
    const std::string before = stages_.text();
    // The dependency list names only "node", so no Git dependency is found and the route stops
    // with exit code 4 right after stage 4 at 0.
    auto installed = install_claude(put_package(), {{.name = "node", .download_url = "https://x/", .sha256 = "00", .arguments = {}}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "Claude requires Git, but configdata has no Git dependency");
    EXPECT_EQ(installed.error().exit_code, 4u);
    EXPECT_EQ(stages_.text().substr(before.size()), "S\t2\t0\nS\t2\t45\nS\t4\t0\n");
  }
  // In neither case was git taken as available.
  EXPECT_FALSE(logged("skip_dependency_install"));
}

TEST_F(ClaudeRouteTest, MissingGitIsDownloadedAndInstalledSilently) {
  set_features("Enabled");
  knt::test::ConfigHost host(machine_, claude_with_git());
  DependencyPackage git = hosted_git(host);
  // The name is changed to upper case and the hash padded with spaces; the install still succeeds,
  // so the name matches regardless of case and the hash is trimmed.
  git.name = "GIT";
  git.sha256 = "  " + git.sha256 + " ";
  auto installed = install_claude(put_package(), {git});
  ASSERT_TRUE(installed) << installed.error().message << "\n" << log_.text();
  EXPECT_EQ(result_file()["gitInstalled"], true);
  const std::string task = *task_folder();
  EXPECT_TRUE(fs::is_regular_file(machine_.host(task + "\\git-installer.exe")));
  EXPECT_TRUE(fs::is_regular_file(machine_.host(std::string(test::kGitFolder) + "\\git.exe")));
  auto calls = platform::calls::list({.standin = "git-installer.exe", .function = "install"});
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->size(), 1u);
  // The installer is run once, silently and without restart.
  EXPECT_EQ(calls->front().arguments["words"], nlohmann::json::array({"/VERYSILENT", "/NORESTART"}));
  // The installer put Git's folder on the machine Path in the registry.
  auto machine_path = platform::registry::query_value(
      {platform::registry::Root::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"},
      "Path");
  ASSERT_TRUE(machine_path);
  EXPECT_NE(machine_path->as_string()->find(test::kGitFolder), std::string::npos);
  // The download's own stage lines come between stage 4 at 0 and stage 4 at 70.
  EXPECT_TRUE(stages_.text().starts_with("S\t2\t0\nS\t2\t45\nS\t4\t0\nS\t0\t0\n")) << stages_.text();
  // The download ends at stage 0 at 100, and then stage 4 resumes at 70.
  EXPECT_TRUE(stages_.text().ends_with("S\t0\t100\nS\t4\t70\nS\t4\t90\nS\t4\t100\n")) << stages_.text();
}

// A machine whose registry Path is longer than one variable holds, an overlong entry in it: Git's
// folder, appended by its installer after that entry, is on the Path of the next run, which finds
// git and installs it no more.
TEST_F(ClaudeRouteTest, AfterALongRegistryPathTheNextRunFindsTheGitItInstalled) {
  namespace reg = platform::registry;
  set_features("Enabled");
  const reg::KeyPath system{reg::Root::LocalMachine, std::string(platform::env::kSystemEnvironmentKey)};
  ASSERT_TRUE(reg::create_key(system));
  // 40000 characters after the Tools prefix make the registry Path longer than one variable holds.
  ASSERT_TRUE(reg::set_value(system, "Path",
                             reg::Value::string("%SystemRoot%\\system32;C:\\Tools\\" + std::string(40000, 'x'),
                                                reg::Type::ExpandSz)));
  knt::test::ConfigHost host(machine_, claude_with_git());
  const DependencyPackage git = hosted_git(host);
  auto first = install_claude(put_package(), {git});
  ASSERT_TRUE(first) << first.error().message << "\n" << log_.text();
  // The first run found no git and installed it.
  ASSERT_FALSE(logged("claude_git_available"));

  // The next run is a new process: its Path comes from the registry.
  platform::env::unset("Path");
  // The new Path is read from the machine, so it holds Git's folder only if the installer appended
  // it.
  ASSERT_TRUE(platform::env::seed_from_machine(machine_.machine()));
  auto second = install_claude(put_package(), {git});
  ASSERT_TRUE(second) << second.error().message << "\n" << log_.text();
  EXPECT_TRUE(logged("corvanta_helper claude_git_available skip_dependency_install")) << log_.text();
  auto calls = platform::calls::list({.standin = "git-installer.exe", .function = "install"});
  ASSERT_TRUE(calls);
  // The count is still one: the second run found git and ran no installer.
  EXPECT_EQ(calls->size(), 1u);
}

TEST_F(ClaudeRouteTest, AFailingGitInstallerEndsWithItsCode) {
  set_features("Enabled");
  set_standin("git_installer", "exit_code", 1);
  knt::test::ConfigHost host(machine_, claude_with_git());
  const DependencyPackage git = hosted_git(host);
  auto installed = install_claude(put_package(), {git});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().exit_code, 4u);
  EXPECT_TRUE(installed.error().message.starts_with("code=GIT_INSTALL_FAILED source=none message=Git 安装失败"))
      << installed.error().message;
  EXPECT_EQ(result_file()["errorMessage"], "Git installer exited with exit code: 1");
  // The MSIX was installed before the Git step failed.
  EXPECT_EQ(result_file()["msixInstalled"], true);
  // The stage lines end with the download's 100; stage 4 never reaches 70.
  EXPECT_TRUE(stages_.text().ends_with("S\t0\t100\n")) << stages_.text();
}

TEST_F(ClaudeRouteTest, NonZipPackagesAreRefusedBeforeAnyStageLine) {
  const std::string package = std::string(test::kCacheFolder) + "\\Claude.7z";
  fs::create_directories(machine_.host(test::kCacheFolder));
  // A .7z file whose content is just "7z"; the extension alone gets it refused with exit code 3.
  std::ofstream(machine_.host(package)) << "7z";
  auto installed = install_claude(package, {});
  ASSERT_FALSE(installed) << result_file().dump() << "\n" << log_.text();
  EXPECT_EQ(installed.error().message, "Claude specialized installer requires a ZIP package");
  EXPECT_EQ(installed.error().exit_code, 3u);
  EXPECT_EQ(stages_.text(), "");
}

TEST_F(ClaudeRouteTest, AnExistingRuntimeTargetIsLeftAsItIs) {
  put_git_on_path();
  set_features("Enabled");
  fs::create_directories(machine_.host(kRuntime));
  std::ofstream(machine_.host(std::string(kRuntime) + "\\mine.txt")) << "keep";
  // The target already has claude.exe, so it counts as complete and is left as found.
  std::ofstream(machine_.host(std::string(kRuntime) + "\\claude.exe")) << "mine";
  auto installed = install_claude(put_package(), {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read(std::string(kRuntime) + "\\mine.txt"), "keep");
  EXPECT_EQ(read(std::string(kRuntime) + "\\claude.exe"), "mine");
  EXPECT_TRUE(logged("ai_tools claude_runtime_copy_skipped version=2.1.30 target=" + std::string(kRuntime)));
}

// A target without claude.exe is what an older helper left when it was killed while copying
// straight into the target: it is replaced by a whole copy.
TEST_F(ClaudeRouteTest, AnIncompleteRuntimeTargetIsCopiedAgain) {
  put_git_on_path();
  set_features("Enabled");
  fs::create_directories(machine_.host(kRuntime));
  // Only .payload is there and claude.exe is missing, so the target counts as incomplete.
  std::ofstream(machine_.host(std::string(kRuntime) + "\\.payload")) << "half";
  auto installed = install_claude(put_package(), {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(fs::is_regular_file(machine_.host(std::string(kRuntime) + "\\claude.exe")));
  // The half-written .payload was overwritten by the copy.
  EXPECT_NE(read(std::string(kRuntime) + "\\.payload"), "half");
  EXPECT_TRUE(logged("ai_tools claude_runtime_incomplete_replaced target=" + std::string(kRuntime)));
  EXPECT_FALSE(logged("claude_runtime_copy_skipped"));
}

// The runtime goes in whole through a hidden copy beside it; copies that killed runs left there
// (process 1 is no process of this machine) go first, a running helper's copy stays.
TEST_F(ClaudeRouteTest, TheRuntimeCopyRemovesTheCopiesOfKilledRuns) {
  const std::string source = "C:\\Source\\2.1.30";
  for (const char* name : {".payload", ".verified", "claude.exe"}) {
    fs::create_directories(machine_.host(source));
    std::ofstream(machine_.host(source + "\\" + name)) << name;
  }
  const std::string versions = "C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code";
  // A copy named with process 1; the live one is named with this process's id and a suffix of 99.
  const std::string dead = versions + "\\.lumivane-runtime-1-1";
  const std::string live = versions + "\\.lumivane-runtime-" + std::to_string(platform::current_process_id()) + "-99";
  for (const std::string& copy : {dead, live}) {
    fs::create_directories(machine_.host(copy));
    std::ofstream(machine_.host(copy + "\\.payload")) << "half";
  }
  // copy_runtime_tree is called directly, without the rest of the route.
  ASSERT_TRUE(copy_runtime_tree(source, kRuntime));
  EXPECT_EQ(read(std::string(kRuntime) + "\\claude.exe"), "claude.exe");
  EXPECT_FALSE(fs::exists(machine_.host(dead)));
  EXPECT_TRUE(fs::exists(machine_.host(live)));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(machine_.host(versions))) ++entries;
  // Exactly two entries remain: the runtime 2.1.30 and the running helper's copy; the dead copy is
  // gone and no new copy stays.
  EXPECT_EQ(entries, 2u) << "the runtime and the running helper's copy";
}

TEST_F(ClaudeRouteTest, AUserFolderWithARightQuoteInItsName) {
  put_git_on_path();
  set_features("Enabled");
  // The user name holds both a right single quote (U+2019) and an ASCII apostrophe.
  const std::string local = "C:\\Users\\Zo\u2019e O'Neil\\AppData\\Local";
  // LOCALAPPDATA is changed, so the route derives its runtime and cache folders from it.
  platform::env::set("LOCALAPPDATA", local);
  const std::string folder = local + "\\Corvanta_cache\\ai_tools\\claude";
  auto installed = install_claude(put_package("Claude.zip", folder), {});
  ASSERT_TRUE(installed) << installed.error().message << "\n" << log_.text();
  ASSERT_TRUE(store::find_registrations("Claude"));
  EXPECT_TRUE(fs::is_regular_file(machine_.host(local + "\\Claude-3p\\claude-code\\2.1.30\\claude.exe")));
  auto calls = platform::calls::list({.standin = "powershell.exe", .function = "claude_msix"});
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->size(), 1u);
  // In a PowerShell single-quoted string both quote characters are doubled: Zo’e O'Neil becomes
  // Zo’’e O''Neil.
  EXPECT_NE(calls->front().arguments[1].get<std::string>().find("'C:\\Users\\Zo\u2019\u2019e O''Neil\\"),
            std::string::npos);
}

TEST_F(ClaudeRouteTest, AClaudeMsixOfAnotherIdentityIsNeverProvisioned) {
  put_git_on_path();
  set_features("Enabled");
  const std::string package = put_package();
  // The same Claude.zip with a Claude.msix whose identity is another package's.
  const fs::path other = machine_.root() / "Other.msix";
  // The MSIX carries the same version and executable as the real one but the identity
  // Other.Package.
  knt::test::write_msix(other, {.name = "Other.Package", .version = "1.0.3218.0", .executable = "app\\Claude.exe"});
  int code = 0;
  zip_t* archive = zip_open(machine_.host(package).c_str(), 0, &code);
  ASSERT_NE(archive, nullptr);
  // On success zip_file_add takes ownership of the source, so it is not freed here.
  zip_source_t* source = zip_source_file(archive, other.c_str(), 0, -1);
  ASSERT_NE(source, nullptr);
  // ZIP_FL_OVERWRITE replaces the existing Claude/Claude.msix entry; zip_close writes the change
  // to disk.
  ASSERT_GE(zip_file_add(archive, "Claude/Claude.msix", source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(archive), 0);

  auto installed = install_claude(package, {});
  ASSERT_FALSE(installed) << result_file().dump() << "\n" << log_.text();
  EXPECT_EQ(installed.error().exit_code, 4u);
  EXPECT_EQ(result_file()["errorCode"], "CLAUDE_MSIX_INSTALL_FAILED");
  EXPECT_NE(result_file()["errorMessage"].get<std::string>().find("identity mismatch expected=Claude actual=Other.Package"),
            std::string::npos);
  // The identity is checked before PowerShell is called, so no MSIX step runs.
  EXPECT_EQ(powershell_calls("claude_msix"), 0u);
  // Nothing was provisioned, and no registration of the other package exists.
  EXPECT_TRUE(store::provisioned()->empty());
  const auto registrations = store::registrations();
  ASSERT_TRUE(registrations);
  for (const auto& registration : *registrations) EXPECT_NE(registration.name, "Other.Package");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
