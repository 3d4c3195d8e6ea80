// The PowerShell stand-in with the scripts the helper sends, built by the helper's own templates:
// each is recognised, acts on the machine as its cmdlets would, and prints or writes its result.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ai_tools/claude/powershell_scripts.h"
#include "ai_tools/powershell/powershell_command.h"
#include "ai_tools/codex/powershell_scripts.h"
#include "platform/call_record.h"
#include "platform/env.h"
#include "platform/package_store.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shell_execute.h"
#include "standins/standin_runner.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace {

namespace codex = lumivane_lib::ai_tools::codex;
namespace powershell = lumivane_lib::ai_tools::powershell;
namespace claude = lumivane_lib::ai_tools::claude;
namespace store = platform::package_store;
using knt::test::run_standin;
using knt::test::ScratchMachine;
using knt::test::StandinRun;

// The path run_standin and the runas calls start.
constexpr const char* kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// Reads a file of the scratch machine through its host path; binary mode keeps \r\n and the bytes
// exactly as written.
std::string read_host(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PowerShellStandin : public ::testing::Test {
 protected:
  void SetUp() override { knt::test::install_standins(machine_); }

  // As the Codex integration starts it: -EncodedCommand behind the UTF-8 prefix.
  StandinRun encoded(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
    // The script is encoded with the same helper the integration uses. Extra environment pairs are
    // passed through to run_standin.
    return run_standin(kPowerShell,
                       "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand " +
                           powershell::encode_powershell_command(script),
                       std::move(env));
  }
  // As the Claude route starts it: -Command with the script as plain text.
  StandinRun command(const std::string& script) {
    // kCommandPrefix goes in front of the script, and the whole text is quoted as one argument.
    return run_standin(kPowerShell, "powershell.exe -NoProfile -NonInteractive -Command " +
                                        platform::process::quote_argument(std::string(claude::kCommandPrefix) + script));
  }
  // Sets the whole standins value to this object; later calls in a test are expected to replace
  // earlier settings rather than add to them.
  void settings(const nlohmann::json& powershell) { machine_.set("standins", {{"powershell", powershell}}); }
  // Writes the package at the host path that maps to windows_path and returns the Windows path for
  // use inside scripts.
  std::string package(const std::string& windows_path, knt::test::MsixLayout layout = {}) {
    knt::test::write_msix(machine_.host(windows_path), layout);
    return windows_path;
  }

  ScratchMachine machine_;
};

TEST_F(PowerShellStandin, CapabilityProbeReportsTheMachine) {
  namespace services = platform::services;
  // Demand start is reported as Manual. ClipSVC, created with no status, is reported as Stopped.
  ASSERT_TRUE(services::create({.name = "AppXSvc", .start_type = services::StartType::Demand,
                                .status = {.state = services::State::Running}}).ok());
  ASSERT_TRUE(services::create({.name = "ClipSVC", .start_type = services::StartType::Disabled}).ok());
  auto key = platform::registry::parse_key_path("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock");
  ASSERT_TRUE(platform::registry::create_key(*key).ok());
  ASSERT_TRUE(platform::registry::set_value(*key, "AllowAllTrustedApps", platform::registry::Value::dword(1)).ok());
  store::Registration installer;
  installer.name = "Microsoft.DesktopAppInstaller";
  installer.version = *store::parse_version("1.23.1.0");
  ASSERT_TRUE(store::add_registration(installer).ok());

  // The probe reports what this test placed on the machine: the two services, the registry value 1
  // with its key as source, and the installer's version.
  auto run = encoded(std::string(codex::kCapabilityProbeScript));
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  const auto report = nlohmann::json::parse(run.out);
  // Comparing parsed JSON ignores key order and spacing.
  EXPECT_EQ(report, nlohmann::json::parse(R"({"languageMode":"FullLanguage","addAppxPackage":true,
      "addAppxProvisionedPackage":true,"appxSvcExists":true,"appxSvcStatus":"Running",
      "appxSvcStartType":"Manual","clipSvcExists":true,"clipSvcStatus":"Stopped",
      "clipSvcStartType":"Disabled","appInstallerInstalled":true,"appInstallerVersion":"1.23.1.0",
      "allowAllTrustedApps":1,
      "allowAllTrustedAppsSource":"HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock",
      "msixDeploymentKnown":true,"msixDeploymentOk":true,"msixDeploymentError":""})"));
  // The first newline is the last character, so the report is exactly one line.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one compressed line";
}

TEST_F(PowerShellStandin, CapabilityProbeFollowsTheMachinesSettings) {
  // A missing cmdlet turns its flag false. The warning line is printed before the JSON, so the
  // report is parsed from the first brace.
  settings({{"missing_cmdlets", {"Add-AppxProvisionedPackage"}}, {"warning_line", "WARNING: slow disk"}});
  machine_.set("packages", {{"activation_error", "0x80040154"}});
  auto run = encoded(std::string(codex::kCapabilityProbeScript));
  ASSERT_EQ(run.exit_code, 0u) << run.err;
  ASSERT_TRUE(run.out.starts_with("WARNING: slow disk\r\n{"));
  const auto report = nlohmann::json::parse(run.out.substr(run.out.find('{')));
  EXPECT_EQ(report["addAppxProvisionedPackage"], false);
  // No services or registry value exist in this test, so the service fields are false or empty and
  // allowAllTrustedApps is null.
  EXPECT_EQ(report["appxSvcExists"], false);
  EXPECT_EQ(report["appxSvcStatus"], "");
  EXPECT_EQ(report["allowAllTrustedApps"], nullptr);
  EXPECT_EQ(report["msixDeploymentKnown"], true);
  // activation_error makes the deployment probe fail, with that HRESULT appended to its message.
  EXPECT_EQ(report["msixDeploymentOk"], false);
  EXPECT_TRUE(report["msixDeploymentError"].get<std::string>().ends_with(" (HRESULT=0x80040154)"))
      << report["msixDeploymentError"];

  // In ConstrainedLanguage the PackageManager probe is skipped, so the deployment state is
  // reported as unknown.
  settings({{"language_mode", "ConstrainedLanguage"}});
  const auto constrained = nlohmann::json::parse(encoded(std::string(codex::kCapabilityProbeScript)).out);
  EXPECT_EQ(constrained["msixDeploymentKnown"], false);
  EXPECT_EQ(constrained["msixDeploymentError"], "PackageManager probe skipped in ConstrainedLanguage");
}

TEST_F(PowerShellStandin, ProvisioningWritesItsResultFileAndProvisions) {
  const std::string msix = package("C:\\Users\\Public\\Codex.msix");
  const std::string result = "C:\\Users\\Public\\codex-provision-result.json";
  // The script writes its result to the .tmp path and then moves it to result_path. The check
  // below that the .tmp file is gone shows the move happened.
  auto run = encoded(codex::provisioning_script({.package_path = msix,
                                                 .identity_name = "OpenAI.Codex",
                                                 .identity_version = "26.1.2.0",
                                                 .temp_result_path = result + ".tmp",
                                                 .result_path = result}));
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  // Exact bytes are compared, so key order and compactness count. errorPhase stays "deployment"
  // even on success.
  EXPECT_EQ(read_host(machine_.host(result)),
            R"({"success":true,"provisioned":true,"existingProvisioned":false,"errorCode":null,)"
            R"("errorMessage":null,"errorPhase":"deployment","errorType":null,"fullyQualifiedErrorId":null,)"
            R"("categoryInfo":null})");
  EXPECT_FALSE(std::filesystem::exists(machine_.host(result + ".tmp")));
  auto provisioned = store::provisioned();
  ASSERT_TRUE(provisioned.ok());
  ASSERT_EQ(provisioned->size(), 1u);
  EXPECT_EQ((*provisioned)[0].display_name, "OpenAI.Codex");
  EXPECT_EQ((*provisioned)[0].version.text(), "26.1.2.0");
  auto registered = store::find_registrations("OpenAI.Codex");
  ASSERT_TRUE(registered.ok());
  EXPECT_EQ(registered->size(), 1u);

  auto calls = platform::calls::list({.standin = "powershell.exe"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].function, "provisioning");
  // The recorded argument is the script as decoded from -EncodedCommand with the prefix in front,
  // which shows the encoding round-trips unchanged.
  EXPECT_EQ((*calls)[0].arguments[1].get<std::string>(),
            std::string(powershell::kPowerShellScriptPrefix) + codex::provisioning_script({.package_path = msix,
                                                                                     .identity_name = "OpenAI.Codex",
                                                                                     .identity_version = "26.1.2.0",
                                                                                     .temp_result_path = result + ".tmp",
                                                                                     .result_path = result}));
}

TEST_F(PowerShellStandin, ProvisioningFailuresAndTheExistingPackage) {
  const std::string msix = package("C:\\Users\\Public\\Codex.msix");
  const std::string result = "C:\\Users\\Public\\r.json";
  const auto script = codex::provisioning_script({.package_path = msix,
                                                  .identity_name = "OpenAI.Codex",
                                                  .identity_version = "26.1.2.0",
                                                  .temp_result_path = result + ".tmp",
                                                  .result_path = result});
  // Without elevation the deployment fails: exit 1, and a result file with that error code.
  machine_.set("elevated", false);
  auto refused = encoded(script);
  EXPECT_EQ(refused.exit_code, 1u);
  auto json = nlohmann::json::parse(read_host(machine_.host(result)));
  EXPECT_EQ(json["success"], false);
  EXPECT_EQ(json["errorCode"], "HRESULT_0x80070005");
  EXPECT_EQ(json["errorPhase"], "deployment");

  // The same version already provisioned: the failure turns into success.
  ASSERT_TRUE(store::add_provisioned({.display_name = "OpenAI.Codex", .version = *store::parse_version("26.1.2.0")}).ok());
  auto existing = encoded(script);
  EXPECT_EQ(existing.exit_code, 0u);
  json = nlohmann::json::parse(read_host(machine_.host(result)));
  EXPECT_EQ(json["existingProvisioned"], true);
  EXPECT_EQ(json["errorCode"], nullptr);
  EXPECT_EQ(json["errorPhase"], nullptr);

  // The old result is removed first, so the existence check proves a failed move leaves no result.
  // Exit code 2 marks that case.
  std::filesystem::remove(machine_.host(result));
  settings({{"result_move_fails", true}});
  EXPECT_EQ(encoded(script).exit_code, 2u);
  EXPECT_FALSE(std::filesystem::exists(machine_.host(result)));

  // Elevation is restored and the provisioned entry removed, so the only failure left is the
  // missing cmdlet, reported in the command_lookup phase.
  settings({{"missing_cmdlets", {"Add-AppxProvisionedPackage"}}});
  machine_.set("elevated", true);
  ASSERT_TRUE(store::remove_provisioned("OpenAI.Codex").ok());
  EXPECT_EQ(encoded(script).exit_code, 1u);
  json = nlohmann::json::parse(read_host(machine_.host(result)));
  EXPECT_EQ(json["errorCode"], "POWERSHELL_ERROR");
  EXPECT_EQ(json["errorPhase"], "command_lookup");
}

TEST_F(PowerShellStandin, ElevatedProvisioningThroughRunasAsksForConsent) {
  // Not elevated, so runas has to show the consent dialog.
  machine_.set("elevated", false);
  const std::string msix = package("C:\\Users\\Public\\Codex.msix");
  const std::string result = "C:\\Users\\Public\\r.json";
  const std::string parameters =
      "-NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand " +
      powershell::encode_powershell_command(codex::provisioning_script({.package_path = msix,
                                                                   .identity_name = "OpenAI.Codex",
                                                                   .identity_version = "26.1.2.0",
                                                                   .temp_result_path = result + ".tmp",
                                                                   .result_path = result}));
  // The answers file gives the dialog reply by caption, PLATFORM_DIALOG_ANSWERS points the
  // platform at it, and dialogs.log records the dialog shown.
  const auto answers = machine_.root() / "answers.txt";
  std::ofstream(answers) << "User Account Control = no\n";
  platform::env::set("PLATFORM_DIALOG_ANSWERS", answers.string());
  auto declined = platform::shell::execute(
      {.verb = "runas", .file = kPowerShell, .parameters = parameters, .show_command = 0, .keep_process = true});
  ASSERT_FALSE(declined.ok());
  // Declining consent makes execute fail with code 1223, and the log shows the dialog's caption.
  EXPECT_EQ(declined.code(), 1223u);
  EXPECT_NE(read_host(machine_.root() / "dialogs.log").find("caption: User Account Control"), std::string::npos);

  std::ofstream(answers) << "User Account Control = yes\n";
  auto started = platform::shell::execute(
      {.verb = "runas", .file = kPowerShell, .parameters = parameters, .show_command = 0, .keep_process = true});
  // Unset right after the call and before any ASSERT, so a failing assertion cannot leave the
  // variable set for later tests in this process.
  platform::env::unset("PLATFORM_DIALOG_ANSWERS");
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_TRUE(started->process.has_value());
  // The elevated child runs the provisioning script itself, so it exits 0 and writes a successful
  // result.
  auto code = started->process->wait(std::chrono::minutes(1));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0u) << "the elevated child may provision";
  EXPECT_EQ(nlohmann::json::parse(read_host(machine_.host(result)))["success"], true);
}

// The machine is elevated by default here, so runas starts the script directly and no dialog is
// logged.
TEST_F(PowerShellStandin, AnElevatedCallerStartsElevatedWithoutConsentBox) {
  auto started = platform::shell::execute(
      {.verb = "runas",
       .file = kPowerShell,
       .parameters = "-NoProfile -Command " + platform::process::quote_argument(
                                                 std::string(claude::kVirtualMachinePlatformCheckScript)),
       .show_command = 0,
       .keep_process = true});
  ASSERT_TRUE(started.ok()) << started.error().message;
  auto code = started->process->wait(std::chrono::minutes(1));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0u);
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "dialogs.log"));

  // Without elevation the same script is refused, as DISM refuses it.
  machine_.set("elevated", false);
  // Without elevation the plain -Command run exits 1 with a message about elevation in stderr.
  auto refused = command(std::string(claude::kVirtualMachinePlatformCheckScript));
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.err.find("requires elevation"), std::string::npos) << refused.err;
}

TEST_F(PowerShellStandin, ProcessCheckReadsHostilePrefixesByPowerShellsRules) {
  // A user folder named with a typographic quote: doubling only ' would end the literal there.
  const std::string root = "C:\\Users\\O\u2019Brien\u2019; Remove-Item -Recurse x; \u2019\\Programs\\Codex";
  std::filesystem::create_directories(machine_.host(root));
  std::filesystem::copy_file(machine_.host(kPowerShell), machine_.host(root + "\\Codex.exe"));
  settings({{"modes", {{"feature_check", {{"delay_ms", 60000}}}}}});
  auto codex_process = platform::process::start(
      {.application = root + "\\Codex.exe",
       .command_line = "Codex.exe -Command Get-WindowsOptionalFeature -Online -FeatureName 'X' -ErrorAction Stop",
       .std_out = platform::process::Stdio::Null,
       .std_err = platform::process::Stdio::Null});
  ASSERT_TRUE(codex_process.ok());

  // The prefix ends with a backslash, and the running copy lies under it, so the check reports
  // running.
  auto running = encoded(codex::process_check_script(root + "\\"));
  EXPECT_EQ(running.exit_code, 0u) << running.err;
  EXPECT_EQ(running.out, "{\"running\":true}\r\n");
  // This prefix shares only the start of the folder name, so no process matches.
  auto elsewhere = encoded(codex::process_check_script("C:\\Users\\O\u2019Brien\\Programs\\Codex\\"));
  EXPECT_EQ(elsewhere.out, "{\"running\":false}\r\n");

  // The same script with only ' doubled is refused instead of running on into the folder name.
  std::string naive = codex::process_check_script("@");
  naive.replace(naive.find("'@'"), 3, "'" + root + "\\'");
  auto refused = encoded(naive);
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.err.find("unexpected shape"), std::string::npos) << refused.err;

  // The long-running copy is stopped and reaped whatever the results; failures here are ignored.
  auto handle = platform::process::ProcessHandle::open(codex_process->pid());
  ASSERT_TRUE(handle.ok());
  (void)handle->terminate(1);
  (void)codex_process->wait(std::chrono::seconds(30));
}

TEST_F(PowerShellStandin, ClaudeMsixStepProvisionsAndRegisters) {
  // The path holds a U+2018 quote. powershell_literal has to quote it so the provisioned entry
  // keeps the exact path.
  const std::string msix = package("C:\\Users\\Public\\Claude\u2018s\\Claude.msix",
                                   {.name = "Claude", .version = "1.0.0.0", .executable = "app\\claude.exe"});
  auto run = command(claude::claude_msix_script(powershell::powershell_literal(msix)));
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  auto provisioned = store::provisioned();
  ASSERT_TRUE(provisioned.ok());
  ASSERT_EQ(provisioned->size(), 1u);
  EXPECT_EQ((*provisioned)[0].package_path, msix);
  auto registered = store::find_registrations("Claude");
  ASSERT_TRUE(registered.ok());
  EXPECT_EQ(registered->size(), 1u);

  // With the registration removed, the reregistration script must register the package again.
  // Calls are recorded in order under their script names.
  ASSERT_TRUE(store::remove_registration("Claude").ok());
  auto again = command(claude::reregistration_script(powershell::powershell_literal(msix)));
  EXPECT_EQ(again.exit_code, 0u) << again.err;
  EXPECT_TRUE(store::find_registrations("Claude").ok());
  auto calls = platform::calls::list({.standin = "powershell.exe"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0].function, "claude_msix");
  EXPECT_EQ((*calls)[1].function, "reregistration");

  // A package that does not exist fails the way Add-AppxPackage does: exit 1 and its deployment
  // HRESULT in stderr.
  auto missing = command(claude::reregistration_script(powershell::powershell_literal("C:\\none.msix")));
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_NE(missing.err.find("Add-AppxPackage : Deployment failed with HRESULT: 0x80073CF0"), std::string::npos)
      << missing.err;
}

// A package store that a newer build brought past what this stand-in knows: the stand-in, one of
// the machine's system programs, says that a newer build made the machine, instead of running its
// statements on tables it does not know or sending the user to this build's system-programs. A program that is not one of them still uses the store.
TEST_F(PowerShellStandin, AStoreNewerThanTheStandInNamesTheCause) {
  const std::string msix = package("C:\\Users\\Public\\Claude\\Claude.msix",
                                   {.name = "Claude", .version = "1.0.0.0", .executable = "app\\claude.exe"});
  // The store is read once first; the UPDATE below, asserted to succeed, needs the schema_versions
  // row for packages to exist.
  ASSERT_TRUE(store::provisioned().ok());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((machine_.root() / "machine.db").c_str(), &db), SQLITE_OK);
  const int updated = sqlite3_exec(db, "UPDATE schema_versions SET version = 1000 WHERE name = 'packages'",
                                   nullptr, nullptr, nullptr);
  // The handle is closed before the result is asserted, so an early return from ASSERT_EQ leaves
  // no open connection.
  sqlite3_close(db);
  ASSERT_EQ(updated, SQLITE_OK);

  auto run = command(claude::claude_msix_script(powershell::powershell_literal(msix)));
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_NE(run.err.find("Add-AppxProvisionedPackage : a newer build made this machine: its package "
                         "store is at version 1000, and the system programs of this build work "
                         "with version 2 and cannot use it; install the newer build's stand-ins"),
            std::string::npos)
      << run.err;
  // The test process is not one of the system programs, so it still opens the newer store, and
  // finds nothing provisioned by the refused script.
  auto provisioned = store::provisioned();
  ASSERT_TRUE(provisioned.ok()) << provisioned.error().message;
  EXPECT_TRUE(provisioned->empty());
}

TEST_F(PowerShellStandin, VirtualMachinePlatformCheckAndEnable) {
  struct Case {
    nlohmann::json settings;
    std::string before, after;
    bool restart;
  };
  // Default settings move Disabled to EnablePending. With feature_enable_restart_needed false,
  // Disabled goes straight to Enabled. A feature already Enabled or EnablePending keeps its state,
  // and only Enabled reports no restart.
  const Case cases[] = {
      {nlohmann::json::object(), "Disabled", "EnablePending", true},
      {{{"feature_enable_restart_needed", false}}, "Disabled", "Enabled", true},
      {{{"optional_features", {{"VirtualMachinePlatform", "Enabled"}}}}, "Enabled", "Enabled", false},
      {{{"optional_features", {{"VirtualMachinePlatform", "EnablePending"}}}}, "EnablePending", "EnablePending", true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh machine, so feature state from one case cannot carry into the next.
    ScratchMachine machine;
    knt::test::install_standins(machine);
    machine.set("standins", {{"powershell", c.settings}});
    auto check = command(std::string(claude::kVirtualMachinePlatformCheckScript));
    const std::string expected_check = nlohmann::json{{"state", c.before}}.dump() + "\r\n";
    EXPECT_EQ(check.out, expected_check) << check.err;
    auto enable = command(std::string(claude::kVirtualMachinePlatformEnableScript));
    ASSERT_EQ(enable.exit_code, 0u) << enable.err;
    const nlohmann::ordered_json expected_enable = {
        {"beforeState", c.before}, {"afterState", c.after}, {"restartNeeded", c.restart}};
    EXPECT_EQ(enable.out, expected_enable.dump() + "\r\n");
    auto feature = store::find_feature("VirtualMachinePlatform");
    // The store is checked only when the feature started Disabled, the cases in which enabling
    // changes it.
    if (c.before == "Disabled") {
      ASSERT_TRUE(feature.ok());
      EXPECT_EQ(feature->state, c.after);
    }
  }
  // A configured enable error makes the script exit 1 with that error text in stderr.
  settings({{"feature_enable_error", "Enable-WindowsOptionalFeature failed. Error code = 0x800f0922"}});
  auto failed = command(std::string(claude::kVirtualMachinePlatformEnableScript));
  EXPECT_EQ(failed.exit_code, 1u);
  EXPECT_NE(failed.err.find("0x800f0922"), std::string::npos);
}

TEST_F(PowerShellStandin, ForcedExitAndUnknownScripts) {
  settings({{"exit_code", 5}, {"stderr", "forced"}});
  auto forced = command(std::string(claude::kVirtualMachinePlatformCheckScript));
  EXPECT_EQ(forced.exit_code, 5u);
  EXPECT_EQ(forced.err, "forced\r\n");

  auto unknown = encoded("Get-ChildItem C:\\ | Remove-Item");
  EXPECT_EQ(unknown.exit_code, 1u);
  EXPECT_NE(unknown.err.find("not one the system sends"), std::string::npos);
  auto calls = platform::calls::list({.standin = "powershell.exe", .function = "unknown"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].arguments[1], std::string(powershell::kPowerShellScriptPrefix) + "Get-ChildItem C:\\ | Remove-Item");

  // Text that is not base64 of UTF-16LE: PowerShell's own error, exit code 1, never a crash.
  for (const char* text : {"not*base64", "====", "A===", "AA=A", "QQ==", "=AAA"}) {
    auto bad = run_standin(kPowerShell, std::string("powershell.exe -EncodedCommand ") + text);
    EXPECT_EQ(bad.exit_code, 1u) << text;
    EXPECT_NE(bad.err.find("Cannot process the command because the value specified with -EncodedCommand "
                           "is not properly encoded. The value must be Base64 encoded."),
              std::string::npos)
        << text << ": " << bad.err;
  }
}

}  // namespace
