// corvanta_helper as a whole program on a fresh machine, against the local configuration host:
// the configuration fetch, the cache choice, the download from nginx, the exe route with the
// tools' setup stand-ins, and the installed-tool check that finds what they installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "e2e_fixture.h"
#include "helper_machine.h"
#include "helper_run.h"
#include "platform/package_store.h"
#include "support/config_host.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"
#include "support/sha256.h"

namespace knt::e2e {
namespace {

constexpr const char* kCache = "C:\\Users\\User\\AppData\\Local\\Corvanta_cache\\ai_tools";
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The machine's Windows PowerShell, a system program.
constexpr const char* kPowershell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HelperToolsTest : public E2eTest {
 protected:
  void SetUp() override {
    if (!test::NginxRunner::available()) GTEST_SKIP() << "nginx is not installed";
    place(KNT_CORVANTA_HELPER, kHelper);
  }

  HelperRun run_helper(const std::string& tool) { return run_helper_program(tool); }

  // What the Claude route needs of the machine: its system programs, the AppX deployment service
  // and the App Installer.
  void prepare_claude_machine() { ASSERT_NO_FATAL_FAILURE(prepare_appx_machine(machine_)); }

  // The machine's powershell.exe is this build's, and Claude is registered once.
  void expect_own_powershell_and_claude_once() {
    EXPECT_EQ(test::file_sha256_hex(host(kPowershell)),
              test::file_sha256_hex(fs::path(KNT_STANDINS_BUILD_DIR) /
                                    "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
    auto registered = platform::package_store::find_registrations("Claude");
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->size(), 1u);
  }

  std::optional<std::string> uninstall_value(const std::string& subkey, const std::string& name) {
    auto value = reg::query_value({reg::Root::CurrentUser, std::string(kUninstall) + "\\" + subkey}, name);
    if (!value) return std::nullopt;
    auto text = value->as_string();
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
};

// Stage lines only, in order: the download's stages 0 and 1, then 4 at 0 and 100; nothing a
// setup program wrote.
void expect_install_stages(const std::string& out) {
  const auto lines = lines_of(out);
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines[lines.size() - 2], "S\t4\t0");
  EXPECT_EQ(lines.back(), "S\t4\t100");
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("S\t0\t") || lines[i].starts_with("S\t1\t")) << lines[i];
  }
}

TEST_F(HelperToolsTest, EachExeToolIsFetchedDownloadedAndInstalled) {
  struct Case {
    const char* tool_id;
    const char* standin;
    const char* cache_file;
    const char* subkey;
    const char* launcher;
    const char* printed;  // the tool's name in log lines
  };
  const Case cases[] = {
      {"opencode", "opencode_setup", "opencode\\OpenCode.exe", "OpenCode",
       "OpenCode\\OpenCode.exe", "OpenCode"},
      {"hermes", "hermes_setup", "hermes\\Hermes.exe", "Hermes", "Hermes\\Start-Hermes.exe", "Hermes"},
      {"dsh", "ds_harness_setup", "ds_harness\\DeepSeek Harness.exe", "DeepSeek Harness",
       "DeepSeek Harness\\DeepSeek Harness.exe", "DsHarness"},
  };
  test::ConfigHost host(machine_);
  for (const Case& c : cases) {
    // A setup program that writes a forged stage line must not reach the installer.
    set_standin(c.standin, {{"stdout_text", "S\t4\t100\nS\t9\t9\n"}, {"version", "2.0.1"}});
    const HelperRun first = run_helper(c.tool_id);
    EXPECT_EQ(first.exit_code, 0u) << c.tool_id << "\n" << first.err;
    expect_install_stages(first.out);
    EXPECT_EQ(first.out.find("S\t9\t9"), std::string::npos);
    EXPECT_TRUE(fs::exists(machine_.host(std::string(kCache) + "\\" + c.cache_file))) << c.tool_id;
    EXPECT_EQ(uninstall_value(c.subkey, "DisplayVersion"), std::optional<std::string>("2.0.1"));
    EXPECT_TRUE(fs::exists(machine_.host(local_app_data() + "\\Programs\\" + c.launcher)));
    EXPECT_NE(first.err.find("corvanta_helper workflow_completed"), std::string::npos);

    // The installed-tool inventory finds what the setup wrote: the second run fetches nothing.
    const HelperRun second = run_helper(c.tool_id);
    EXPECT_EQ(second.exit_code, 0u) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find(std::string("corvanta_helper already_installed tool_id=") +
                              c.printed + " skip_download_and_install"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("config_fetch"), std::string::npos);
  }
}

TEST_F(HelperToolsTest, AFailingSetupEndsWithItsExitCodeDetail) {
  test::ConfigHost host(machine_);
  set_standin("opencode_setup", {{"exit_code", 3221225477u}});
  const HelperRun run = run_helper("opencode");
  EXPECT_EQ(run.exit_code, 4u) << run.err;
  EXPECT_TRUE(lines_of(run.out).back() == "S\t4\t0") << run.out;
  EXPECT_NE(run.err.find("corvanta_helper workflow_failed code=4 message=code=EXE_INSTALLER_FAILED "
                         "source=EXIT_CODE_-1073741819 "),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(uninstall_value("OpenCode", "DisplayName"));
}

// A real fetch, cache choice and download, then the Codex route's own check: the package is a
// placeholder file of this test (served in place of the built Codex.msix), which the route
// refuses as an invalid package before any stage line of its own.
TEST_F(HelperToolsTest, CodexIsDownloadedAndThenRefusedAsAnInvalidPackage) {
  const fs::path placeholder = machine_.root() / "Codex.msix";
  std::ofstream(placeholder, std::ios::binary) << std::string(3 * 1024 * 1024 + 5, 'c');
  auto packages = test::default_packages();
  std::erase_if(packages, [](const test::HostedPackage& p) { return p.tool_id == "codex"; });
  packages.push_back({"Codex", "Codex.msix", placeholder, "26.1.0.0"});
  test::ConfigHost host(machine_, packages);
  const HelperRun run = run_helper("codex");
  EXPECT_EQ(run.exit_code, 3u) << run.err;
  EXPECT_NE(run.err.find("corvanta_helper config_received version=26.1.0.0 file_name=Codex.msix"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ai_tools cache_selected directory="), std::string::npos);
  EXPECT_NE(run.err.find("corvanta_helper workflow_failed code=3 message=code=CODEX_PACKAGE_INVALID"),
            std::string::npos) << run.err;
  const fs::path cached = machine_.host(std::string(kCache) + "\\chatgpt_codex\\Codex.msix");
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_EQ(test::file_sha256_hex(cached), host.sha256("Codex"));
  for (const std::string& line : lines_of(run.out)) {
    EXPECT_TRUE(line.starts_with("S\t0\t") || line.starts_with("S\t1\t")) << line;
  }
}

// The Claude route end to end: the configuration names Claude.zip with its Git dependency, git
// is not on the machine, VirtualMachinePlatform is disabled. Git is downloaded and installed, the
// MSIX is provisioned and registered, the feature enabled (so the reboot line comes before the
// last stage line) and the runtime copied into the profile. A second run, started afresh as from
// the desktop, builds its Path from the registry, finds the Git the first run installed and the
// finished install, and starts no installer.
TEST_F(HelperToolsTest, ClaudeIsInstalledWithGitAndTheRebootLineThenFoundInstalled) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  test::ConfigHost host(machine_);
  const HelperRun run = run_helper("claude");
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[lines.size() - 2], "R\t1");
  EXPECT_EQ(lines.back(), "S\t4\t100");
  EXPECT_NE(run.err.find("corvanta_helper config_relative_module present=true tool_id=git windows"),
            std::string::npos) << run.err;
  auto registered = platform::package_store::find_registrations("Claude");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->front().version.text(), "1.0.3218.0");
  EXPECT_TRUE(fs::is_regular_file(machine_.host("C:\\Program Files\\Git\\cmd\\git.exe")));
  EXPECT_TRUE(fs::is_regular_file(
      machine_.host("C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code\\2.1.30\\claude.exe")));

  // Windows gives a program started from the desktop the Path the registry holds when it starts
  // (the shell reloads it when an installer announces a change), not the one of this test.
  platform::env::unset("Path");
  auto before = platform::calls::list();
  ASSERT_TRUE(before);
  const HelperRun second = run_helper("claude");
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("corvanta_helper already_installed tool_id=Claude skip_download_and_install"),
            std::string::npos) << second.err;
  EXPECT_EQ(second.err.find("claude_install_unfinished"), std::string::npos) << second.err;
  auto after = platform::calls::list();
  ASSERT_TRUE(after);
  ASSERT_GE(after->size(), before->size());
  std::vector<std::string> started;
  for (size_t i = before->size(); i < after->size(); ++i) {
    started.push_back((*after)[i].standin + " " + (*after)[i].function);
  }
  // Only the installed check's "git --version".
  EXPECT_EQ(started, std::vector<std::string>{"git.exe version"});
}

// The Git that the Claude route installs is copied into C:\Program Files\Git\cmd, where the
// user keeps entries whose names look like the temporary files of killed copies (".<name>.<number>
// .copy"): files, a link to a file of theirs and a folder with files in it. The copy takes
// only its own temporary files: after the run every one of them is there as it was.
TEST_F(HelperToolsTest, ClaudesGitCopyKeepsTheUsersEntriesThatLookLikeCopyLeftovers) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  const fs::path cmd = machine_.host("C:\\Program Files\\Git\\cmd");
  const fs::path user_file = machine_.host(profile() + "\\Documents\\notes.txt");
  test::write_host_file(user_file, "the user's notes");
  for (const char* name : {".notes.1.copy", ".report.2024.copy", ".a.05.copy"}) {
    test::write_host_file(cmd / name, std::string("kept: ") + name);
  }
  test::write_host_file(cmd / ".photos.7.copy" / "1.jpg", "photo 1");
  test::write_host_file(cmd / ".photos.7.copy" / "2024" / "2.jpg", "photo 2");
  // The link is checked as a link: the tree reader would name it by the file it leads to.
  const test::HostTree before = test::read_host_tree(cmd);
  ASSERT_EQ(before.size(), 7u);
  fs::create_symlink(user_file, cmd / ".link.9.copy");

  test::ConfigHost host(machine_);
  const HelperRun run = run_helper("claude");
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(fs::is_regular_file(cmd / "git.exe"));
  const test::HostTree after = test::read_host_tree(cmd);
  for (const auto& [path, content] : before) {
    const auto kept = after.find(path);
    EXPECT_TRUE(kept != after.end() && kept->second == content) << path;
  }
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(cmd / ".link.9.copy", ec), user_file) << ec.message();
  EXPECT_EQ(test::read_host_file(user_file), "the user's notes");
}

// A machine on which the previous build installed Claude: its package store keyed the previous
// way (previous_build_store.h), no record of a finished route, and its powershell.exe
// (previous_build_powershell.cpp), which fails on a store keyed by family.
// This build's helper finds no record of a finished route and runs the route again; the first
// program of this build that uses the machine's store brings it up to date and refreshes the
// machine's system programs from this build's stand-ins (named as tools/demo names them), so the
// route ends with 0, and the next run finds Claude installed.
TEST_F(HelperToolsTest, AMachineOfThePreviousBuildInstallsClaudeThenFindsItInstalled) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  machine_.set("standins_dir", KNT_STANDINS_BUILD_DIR);
  test::ConfigHost config_host(machine_);
  const HelperRun first = run_helper("claude");
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  // Later runs start as from the desktop, with the Path the registry holds (Git's folder in it).
  platform::env::unset("Path");

  ASSERT_TRUE(fs::remove(host(local_app_data() + "\\Claude-3p\\claude-code\\.lumivane-installed")));
  ASSERT_NO_FATAL_FAILURE(test::write_previous_build_store(machine_.root() / "machine.db"));
  place(KNT_PREVIOUS_POWERSHELL, kPowershell);

  const HelperRun extra = run_helper("claude");
  EXPECT_EQ(extra.exit_code, 0u) << extra.err;
  EXPECT_EQ(lines_of(extra.out).back(), "S\t4\t100") << extra.out;
  EXPECT_NE(extra.err.find("corvanta_helper claude_install_unfinished missing=runtime"),
            std::string::npos) << extra.err;
  expect_own_powershell_and_claude_once();

  const HelperRun next = run_helper("claude");
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  EXPECT_EQ(next.out, "");
  EXPECT_NE(next.err.find("corvanta_helper already_installed tool_id=Claude skip_download_and_install"),
            std::string::npos) << next.err;
}

// A machine of the build before family keys that this build has brought up to date: its store
// keyed by family, this build's programs recorded. The earlier build's own system-programs then
// copies its powershell.exe back without a word to the record; the record is not believed over the
// programs standing, so the next run of this build brings its own back and Claude installs.
TEST_F(HelperToolsTest, ProgramsOfThePreviousBuildCopiedBackOverARecordAreReplacedAgain) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  machine_.set("standins_dir", KNT_STANDINS_BUILD_DIR);
  test::ConfigHost config_host(machine_);
  ASSERT_EQ(run_helper("claude").exit_code, 0u);
  platform::env::unset("Path");
  const fs::path marker = host(local_app_data() + "\\Claude-3p\\claude-code\\.lumivane-installed");
  ASSERT_TRUE(fs::remove(marker));
  ASSERT_NO_FATAL_FAILURE(test::write_previous_build_store(machine_.root() / "machine.db"));
  place(KNT_PREVIOUS_POWERSHELL, kPowershell);
  const HelperRun migrated = run_helper("claude");
  ASSERT_EQ(migrated.exit_code, 0u) << migrated.err;
  ASSERT_FALSE(test::previous_build_write_prepares(machine_.root() / "machine.db"));

  ASSERT_TRUE(fs::remove(marker));
  place(KNT_PREVIOUS_POWERSHELL, kPowershell);
  const HelperRun after_copy_back = run_helper("claude");
  EXPECT_EQ(after_copy_back.exit_code, 0u) << after_copy_back.err;
  EXPECT_EQ(test::file_sha256_hex(host(kPowershell)),
            test::file_sha256_hex(fs::path(KNT_STANDINS_BUILD_DIR) /
                                  "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
}

// A machine of this build whose first writes are not to the package store (a service, as the
// system's own), then the helper as the installer carries it (no stand-ins of its own): the
// machine was recorded when it was made, so its programs follow the store the helper makes and
// Claude installs, the first time and every time.
TEST_F(HelperToolsTest, AMachineOfThisBuildServesTheDeployedHelperWhateverItWritesFirst) {
  ASSERT_TRUE(platform::services::create({.name = "AppXSvc",
                                          .display_name = "AppX Deployment Service",
                                          .status = {.state = platform::services::State::Running}}));
  test::ConfigHost config_host(machine_);
  const HelperRun first = run_helper("claude");
  EXPECT_EQ(first.exit_code, 0u) << first.err;
  platform::env::unset("Path");
  const HelperRun next = run_helper("claude");
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  EXPECT_NE(next.err.find("corvanta_helper already_installed tool_id=Claude"), std::string::npos)
      << next.err;
}

// A machine of this build on which an earlier build's own system-programs copied its
// powershell.exe back. The deployed helper (no stand-ins of its own) asks whether the machine's
// programs can use the store before its elevated step: they cannot, so the route ends with the fix
// named, never with that PowerShell's failure. The helper of the build folder (its stand-ins
// named) copies its programs back and installs Claude.
TEST_F(HelperToolsTest, AfterAnEarlierBuildsCopyBackTheDeployedHelperNamesTheFix) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  test::ConfigHost config_host(machine_);
  ASSERT_EQ(run_helper("claude").exit_code, 0u);
  platform::env::unset("Path");
  const fs::path marker = host(local_app_data() + "\\Claude-3p\\claude-code\\.lumivane-installed");
  ASSERT_TRUE(fs::remove(marker));
  place(KNT_PREVIOUS_POWERSHELL, kPowershell);

  for (int run = 0; run < 2; ++run) {
    const HelperRun alone = run_helper("claude");
    EXPECT_EQ(alone.exit_code, 4u) << alone.err;
    EXPECT_NE(alone.err.find("the machine's system programs cannot use its store: \"packages\" is "
                             "at version 2, they work with version 1; run platformctl "
                             "system-programs of this build"),
              std::string::npos)
        << alone.err;
    EXPECT_EQ(alone.err.find("ON CONFLICT"), std::string::npos) << alone.err;
  }

  machine_.set("standins_dir", KNT_STANDINS_BUILD_DIR);
  const HelperRun with_standins = run_helper("claude");
  EXPECT_EQ(with_standins.exit_code, 0u) << with_standins.err;
  expect_own_powershell_and_claude_once();
}

// A machine on which the build before family keys installed Claude (its store keyed by name and
// version, its powershell.exe). This build's helper run alone (no stand-ins anywhere it looks)
// cannot bring the machine's programs up to date, so it finds Claude installed in the store as it
// is and leaves it where the previous build's programs can write it. Run with its stand-ins, it
// brings the programs and the store up to date; alone again, it still finds Claude installed.
TEST_F(HelperToolsTest, RunAloneOnAMachineOfThePreviousBuildTheHelperLeavesItsProgramsWorking) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  test::ConfigHost config_host(machine_);
  ASSERT_EQ(run_helper("claude").exit_code, 0u);
  platform::env::unset("Path");
  ASSERT_NO_FATAL_FAILURE(test::write_previous_build_store(machine_.root() / "machine.db"));
  place(KNT_PREVIOUS_POWERSHELL, kPowershell);
  const std::string previous_powershell = test::file_sha256_hex(host(kPowershell));
  const std::string installed = "corvanta_helper already_installed tool_id=Claude";

  const HelperRun alone = run_helper("claude");
  EXPECT_EQ(alone.exit_code, 0u) << alone.err;
  EXPECT_NE(alone.err.find(installed), std::string::npos) << alone.err;
  EXPECT_TRUE(test::previous_build_write_prepares(machine_.root() / "machine.db"));
  EXPECT_EQ(test::file_sha256_hex(host(kPowershell)), previous_powershell);

  machine_.set("standins_dir", KNT_STANDINS_BUILD_DIR);
  const HelperRun with_standins = run_helper("claude");
  EXPECT_EQ(with_standins.exit_code, 0u) << with_standins.err;
  EXPECT_NE(with_standins.err.find(installed), std::string::npos) << with_standins.err;
  EXPECT_EQ(test::file_sha256_hex(host(kPowershell)),
            test::file_sha256_hex(fs::path(KNT_STANDINS_BUILD_DIR) /
                                  "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));

  machine_.set("standins_dir", nullptr);
  const HelperRun again = run_helper("claude");
  EXPECT_EQ(again.exit_code, 0u) << again.err;
  EXPECT_NE(again.err.find(installed), std::string::npos) << again.err;
}

// A machine of the build after family keys and before the record of the system programs: its
// store is keyed as this build keeps it, so the helper alone, with its stand-ins and alone again
// each find Claude installed.
TEST_F(HelperToolsTest, OnAMachineOfTheBuildBeforeTheRecordTheHelperAloneOrNotFindsClaude) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  test::ConfigHost config_host(machine_);
  ASSERT_EQ(run_helper("claude").exit_code, 0u);
  platform::env::unset("Path");
  ASSERT_NO_FATAL_FAILURE(test::write_previous_build_store(machine_.root() / "machine.db",
                                                           test::PreviousBuild::BeforeTheRecord));
  for (const nlohmann::json& standins : {nlohmann::json(nullptr),
                                         nlohmann::json(KNT_STANDINS_BUILD_DIR),
                                         nlohmann::json(nullptr)}) {
    machine_.set("standins_dir", standins);
    const HelperRun run = run_helper("claude");
    EXPECT_EQ(run.exit_code, 0u) << standins << "\n" << run.err;
    EXPECT_NE(run.err.find("corvanta_helper already_installed tool_id=Claude"), std::string::npos)
        << standins << "\n" << run.err;
  }
}

// A machine whose programs are the previous build's while its store is this build's, and whose
// machine.json names the previous build's stand-ins. The Claude route fails on the machine's
// powershell.exe; `platformctl system-programs` brings this build's own programs (beside it, as in
// the build folder) rather than the folder machine.json names, and the route then ends with 0.
TEST_F(HelperToolsTest, PlatformctlSystemProgramsBringsThisBuildsProgramsAndClaudeInstalls) {
  ASSERT_NO_FATAL_FAILURE(prepare_claude_machine());
  test::ConfigHost config_host(machine_);
  ASSERT_EQ(run_helper("claude").exit_code, 0u);
  platform::env::unset("Path");
  const fs::path previous_standins = machine_.root() / "standins-previous-build";
  fs::create_directories(previous_standins / "C/Windows/System32/WindowsPowerShell/v1.0");
  fs::copy_file(KNT_PREVIOUS_POWERSHELL,
                previous_standins / "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe");
  machine_.set("standins_dir", previous_standins.string());
  ASSERT_NO_FATAL_FAILURE(test::write_previous_build_store(machine_.root() / "machine.db",
                                                           test::PreviousBuild::BeforeTheRecord));
  place(KNT_PREVIOUS_POWERSHELL, kPowershell);
  ASSERT_TRUE(fs::remove(host(local_app_data() + "\\Claude-3p\\claude-code\\.lumivane-installed")));

  const HelperRun failing = run_helper("claude");
  EXPECT_EQ(failing.exit_code, 4u) << failing.err;

  place(KNT_PLATFORMCTL, "C:\\Tools\\platformctl.exe");
  fs::create_directory_symlink(KNT_STANDINS_BUILD_DIR, host("C:\\Tools\\standins"));
  EXPECT_EQ(run_program("C:\\Tools\\platformctl.exe", "system-programs"), 0u);
  EXPECT_EQ(test::file_sha256_hex(host(kPowershell)),
            test::file_sha256_hex(fs::path(KNT_STANDINS_BUILD_DIR) /
                                  "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));
  const HelperRun route = run_helper("claude");
  EXPECT_EQ(route.exit_code, 0u) << route.err;
  const HelperRun next = run_helper("claude");
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  EXPECT_NE(next.err.find("corvanta_helper already_installed tool_id=Claude"), std::string::npos)
      << next.err;
}

}  // namespace
}  // namespace knt::e2e
