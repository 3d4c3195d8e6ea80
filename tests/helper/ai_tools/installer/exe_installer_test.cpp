// The exe route with the tools' setup stand-ins: the package check, how the setup program is
// started, and how its exit code is judged.
#include "ai_tools/installer/exe/exe_installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helper/log_capture.h"
#include "platform/call_record.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::installer::exe {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// A path on the scratch machine; machine_.host maps it to the host file behind it.
constexpr const char* kFolder = "C:\\Corvanta_cache\\ai_tools\\opencode";

class ExeInstallerTest : public ::testing::Test {
 protected:
  // The OpenCode setup stand-in placed in the cache under `name`.
  std::string place(const std::string& name, const char* built = "OpenCode.exe") {
    // Copies the built package into the cache folder on the machine, replacing any earlier copy of
    // the same name. It returns the machine path, which is what install_exe receives.
    const std::string path = std::string(kFolder) + "\\" + name;
    const fs::path target = machine_.host(path);
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(KNT_TOOL_PACKAGES_DIR) / built, target,
                  fs::copy_options::overwrite_existing);
    return path;
  }
  // Sets one exit code for both configured setup programs, so a single call covers whichever tool
  // the test installs.
  void exit_with(const nlohmann::json& code) {
    machine_.set("standins", {{"opencode_setup", {{"exit_code", code}}},
                              {"hermes_setup", {{"exit_code", code}}}});
  }
  // Reads a value under the current user's Uninstall key. It gives nothing when the value is
  // missing or not a string.
  std::optional<std::string> uninstall_value(const std::string& subkey, const std::string& name) {
    auto value = reg::query_value(
        {reg::Root::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey},
        name);
    if (!value) return std::nullopt;
    auto text = value->as_string();
    if (!text) return std::nullopt;
    return *text;
  }

  knt::test::ScratchMachine machine_;
  knt::test::LogCapture log_{"info"};
};

// The setup runs once with the single word /S, in the folder holding the package. It then leaves
// the program under the user's Programs folder and writes the uninstall entries.
TEST_F(ExeInstallerTest, StartsTheSetupWithSlashSInItsOwnFolder) {
  const std::string path = place("OpenCode.exe");
  auto installed = install_exe("helper-1-2", AiToolId::OpenCode, path);
  ASSERT_TRUE(installed) << installed.error().code;
  auto calls = platform::calls::list({.standin = "OpenCode.exe"});
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].function, "install");
  EXPECT_EQ((*calls)[0].arguments["words"], nlohmann::json::array({"/S"}));
  EXPECT_TRUE(platform::path::equal_names((*calls)[0].arguments["working_folder"].get<std::string>(),
                                          kFolder));
  const std::string tool_folder = "C:\\Users\\User\\AppData\\Local\\Programs\\OpenCode";
  EXPECT_TRUE(fs::exists(machine_.host(tool_folder + "\\OpenCode.exe")));
  EXPECT_EQ(uninstall_value("OpenCode", "DisplayName"), std::optional<std::string>("OpenCode"));
  EXPECT_EQ(uninstall_value("OpenCode", "DisplayIcon"),
            std::optional<std::string>("\"" + tool_folder + "\\OpenCode.exe\",0"));
  const auto started = log_.messages_starting("ai_tools exe_installer_starting");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], "ai_tools exe_installer_starting operation_id=helper-1-2 tool_id=OpenCode "
                        "package_path=" + path + " argument_count=1");
  const auto completed = log_.messages_starting("ai_tools exe_installer_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_TRUE(completed[0].ends_with(" exit_code=0")) << completed[0];
}

TEST_F(ExeInstallerTest, ExitCodesAreJudged) {
  struct Case {
    nlohmann::json code;
    std::optional<std::string> detail;  // nothing: success
  };
  // Exit codes 0, 3010 and 1641 count as success. Any other code fails, with the code read as a
  // signed 32-bit value: 3221225477 - 4294967296 = -1073741819.
  const Case cases[] = {
      {0, std::nullopt},
      {3010, std::nullopt},
      {1641, std::nullopt},
      {1, "EXIT_CODE_1"},
      {3221225477u, "EXIT_CODE_-1073741819"},
      {1602, "EXIT_CODE_1602"},
  };
  const std::string path = place("Hermes.exe", "Hermes.exe");
  for (const Case& c : cases) {
    exit_with(c.code);
    auto installed = install_exe("helper-1-3", AiToolId::Hermes, path);
    EXPECT_EQ(installed.ok(), !c.detail.has_value()) << c.code;
    // The detail checks run only when the call failed and a failure was expected. A wrong outcome
    // has already been reported above.
    if (installed || !c.detail) continue;
    EXPECT_EQ(installed.error().code, "EXE_INSTALLER_FAILED");
    EXPECT_EQ(installed.error().kind, AiToolsErrorKind::ExeInstallerFailed);
    EXPECT_FALSE(installed.error().retryable);
    EXPECT_EQ(installed.error().technical_detail, c.detail);
  }
  // The six runs split three and three between completed and failed log lines.
  EXPECT_EQ(log_.messages_starting("ai_tools exe_installer_failed").size(), 3u);
  EXPECT_EQ(log_.messages_starting("ai_tools exe_installer_completed").size(), 3u);
}

TEST_F(ExeInstallerTest, ThePackageMustBeAnExistingExeFile) {
  // The extension check ignores case, so SETUP.EXE is accepted.
  EXPECT_TRUE(install_exe("op", AiToolId::OpenCode, place("SETUP.EXE")));
  const std::string zipped = place("OpenCode.exe.zip");
  fs::create_directories(machine_.host(std::string(kFolder) + "\\folder.exe"));
  // Rejected paths: a .zip name, a missing file, a folder named .exe, and a name "exe" with no
  // extension.
  for (const std::string& path : {zipped, std::string(kFolder) + "\\gone.exe",
                                  std::string(kFolder) + "\\folder.exe",
                                  std::string(kFolder) + "\\exe"}) {
    auto installed = install_exe("op", AiToolId::OpenCode, path);
    ASSERT_FALSE(installed) << path;
    EXPECT_EQ(installed.error().code, "EXE_PACKAGE_INVALID") << path;
    EXPECT_EQ(installed.error().kind, AiToolsErrorKind::ExePackageInvalid);
  }
  // Only the accepted package reached the starting line, so each rejected one failed before any
  // program was started.
  EXPECT_EQ(log_.messages_starting("ai_tools exe_installer_starting").size(), 1u);
}

TEST_F(ExeInstallerTest, ASetupThatCannotStartIsAStartFailure) {
  const std::string path = std::string(kFolder) + "\\broken.exe";
  fs::create_directories(machine_.host(kFolder));
  // A file with the right extension whose content cannot run.
  std::ofstream(machine_.host(path)) << "not a program";
  auto installed = install_exe("op", AiToolId::DsHarness, path);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().code, "EXE_INSTALLER_START_FAILED");
  ASSERT_TRUE(installed.error().technical_detail);
  EXPECT_TRUE(installed.error().technical_detail->starts_with("OS_ERROR_"));
  const auto failed = log_.messages_starting("ai_tools exe_installer_start_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("tool_id=DsHarness"), std::string::npos);
  EXPECT_NE(failed[0].find(" os_error=Some("), std::string::npos) << failed[0];
  // The error names the machine's path, never the host file behind it.
  EXPECT_NE(failed[0].find(" error=starting " + path + ": "), std::string::npos) << failed[0];
  // The log must not contain the host path, only the machine path checked above.
  EXPECT_EQ(failed[0].find(machine_.host(path).string()), std::string::npos) << failed[0];
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::installer::exe
