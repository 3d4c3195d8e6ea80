// KNTSE_BeforeInit of the install script: the union id, the earlier install folder, the
// script's own switches and the parameters carried in the installer's file name.
#include <gmock/gmock.h>

#include "script_fixture.h"

namespace kntsetup::scripts::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test loads the script, optionally with an extra line of Lua, and fires the events by name.
class InstallStartTest : public ScriptFixture {};

TEST_F(InstallStartTest, AFreshMachineInstallsIntoTheUsersProgramsFolder) {
  load_install_script();
  fire("KNTSE_BeforeInit");
  // On a fresh machine with no file name or switches, the defaults are the local Programs folder,
  // union id 29500, a window run and every option on.
  EXPECT_EQ(global_text("global_install_path"), expand("%LOCALAPPDATA%") + "\\Programs\\Corvanta");
  EXPECT_EQ(global_text("global_union_id"), "29500");
  EXPECT_EQ(global_text("global_ss_install"), "false");
  EXPECT_EQ(global_text("global_show_completewindow"), "true");
  // global_text evaluates a Lua expression, so calls such as type(...) work as well as plain
  // globals.
  EXPECT_EQ(global_text("type(global_custom_reg_list)"), "table");
  for (const char* option : {"DesktopShortcutChk", "StartMenuShortcutChk", "QuickLaunchChk",
                             "ShouldStartWithWindowsChk", "global_startup_check"}) {
    EXPECT_EQ(global_text(option), "true") << option;
  }
  EXPECT_THAT(debug_log(), HasSubstr("script_version:1.0.11.18"));
}

struct FileNameCase {
  const char* what;
  const char* file_name;
  const char* union_id;
  const char* short_id;  // the logged short id; nullptr when the name gives no union id
  const char* ss_install;
  const char* ss_run;
};

// gtest prints a case by its what text, so a failure names the case instead of dumping the
// struct's bytes.
void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.what; }

class FileNameTest : public ScriptFixture, public ::testing::WithParamInterface<FileNameCase> {};

// Only the file name varies between cases; BeforeInit derives every checked value from it.
TEST_P(FileNameTest, TheFileNameCarriesUnionIdShortIdAndSilentMarkers) {
  const FileNameCase& c = GetParam();
  set_program(c.file_name);
  load_install_script();
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_union_id"), c.union_id);
  EXPECT_EQ(global_text("global_ss_install"), c.ss_install);
  EXPECT_EQ(global_text("global_ss_run"), c.ss_run);
  // The short id is logged after "short_semid:" and a run of dashes, up to the line break. An
  // empty string checks that an empty id is logged; nullptr checks that no such line is logged at
  // all.
  if (c.short_id != nullptr) {
    EXPECT_THAT(debug_log(), HasSubstr(std::string("short_semid:-----------") + c.short_id + "\n"));
  } else {
    EXPECT_THAT(debug_log(), Not(HasSubstr("short_semid:-----------")));
  }
}

// "Setup_<id>_t<short>.exe" sets the union id for 29501 and 29598, while 29499 and 29599, a name
// with no short-id part and one with an extra part keep 29500 and log no short id. A part without
// "t", as in x9, logs an empty short id. "@ST" sets both silent flags like "@st", and "@stt" makes
// only the install silent. Test names come from what.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(
        FileNameCase{"UnionIdAndShortId", "Setup_29501_tAb12.exe", "29501", "Ab12", "false",
                     "false"},
        FileNameCase{"UnionIdWithoutShortId", "Setup_29598_x9.exe", "29598", "", "false", "false"},
        FileNameCase{"UnionIdAboveTheRange", "Setup_29599_tAb.exe", "29500", nullptr, "false",
                     "false"},
        FileNameCase{"UnionIdBelowTheRange", "Setup_29499_tAb.exe", "29500", nullptr, "false",
                     "false"},
        FileNameCase{"UnionIdAlone", "Setup_29501.exe", "29500", nullptr, "false", "false"},
        FileNameCase{"OnePartTooMany", "Setup_29501_tAb_x.exe", "29500", nullptr, "false",
                     "false"},
        FileNameCase{"SilentMarkerWithUnionId", "Setup@ST_29502_tX1.exe", "29502", "X1", "true",
                     "true"},
        FileNameCase{"SilentInstallWithoutStart", "Setup@stt.exe", "29500", nullptr, "true",
                     "false"},
        FileNameCase{"SilentInstallAndStart", "Setup@st.exe", "29500", nullptr, "true", "true"}),
    [](const auto& info) { return std::string(info.param.what); });

// With global_enable_sem false the union id is still read, but the short id is logged empty.
TEST_F(InstallStartTest, ShortIdIsNotTakenWhenConversionReportsAreOff) {
  set_program("Setup_29501_tAb12.exe");
  load_install_script("global_enable_sem = false");
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_union_id"), "29501");
  EXPECT_THAT(debug_log(), HasSubstr("short_semid:-----------\n"));
}

// With file-name parsing off, the name's 29501 is ignored and the default 29500 stays.
TEST_F(InstallStartTest, FileNameParametersCanBeSwitchedOff) {
  set_program("Setup_29501_tAb12.exe");
  load_install_script("global_disable_analyze_params_from_file_name = true");
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_union_id"), "29500");
}

// In a silent run each marker sets one option. Here swo comes before swc, and the option ends
// false.
TEST_F(InstallStartTest, OptionMarkersApplyToSilentInstallsWithClosingMarkersWinning) {
  set_program("Setup@st@dtc@smc@swo@swc@qlo@ssc.exe");
  load_install_script();
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("DesktopShortcutChk"), "false");
  EXPECT_EQ(global_text("StartMenuShortcutChk"), "false");
  EXPECT_EQ(global_text("ShouldStartWithWindowsChk"), "false");
  EXPECT_EQ(global_text("QuickLaunchChk"), "true");
  EXPECT_EQ(global_text("InstallSearchServer"), "false");
}

// Without a silent marker the run shows the window, and the desktop option keeps its default
// despite "@dtc".
TEST_F(InstallStartTest, OptionMarkersDoNothingInTheWindowRun) {
  set_program("Setup@dtc.exe");
  load_install_script();
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_ss_install"), "false");
  EXPECT_EQ(global_text("DesktopShortcutChk"), "true");
}

// With global_default_ss_install the run is already silent and the name's markers are skipped. So
// "@stt", which would leave silent run false, leaves it true.
TEST_F(InstallStartTest, DefaultSilentInstallSkipsTheFileNameMarkers) {
  set_program("Setup@stt.exe");
  load_install_script("global_default_ss_install = true");
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_ss_install"), "true");
  EXPECT_EQ(global_text("global_ss_run"), "true");
}

// One command-line case: the words passed to the installer, a Lua expression evaluated after
// BeforeInit, and the text it must return.
struct SwitchCase {
  const char* what;
  std::vector<std::string> words;
  const char* expression;  // Lua, evaluated after the event
  const char* expected;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.what; }

class SwitchTest : public ScriptFixture, public ::testing::WithParamInterface<SwitchCase> {};

// The script is loaded before the command line is set; the switches are read only when BeforeInit
// fires.
TEST_P(SwitchTest, CommandLineSwitches) {
  const SwitchCase& c = GetParam();
  load_install_script();
  set_command_line(c.words);
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(Run(std::string("return ") + c.expression), c.expected);
}

// True when a refused -path left the install folder at its fresh-machine default.
const char* const kDefaultPathCheck =
    "global_install_path == Lua_ExpandEnv('%LOCALAPPDATA%\\\\Programs\\\\Corvanta')";

// Switches take "-" or "/" and "=" or ":". A uid that is not a number gives nil, and the last
// repeated switch wins. "/s" makes the run silent and hides the complete window, while "/S" does
// nothing. "-sUpdate" installs silently without starting. "/ForceUpdate" hides the complete window
// and "/NormalUpdate" keeps it. "/startup:n" sets update_startup_type. Refused paths leave the
// default; accepted ones are taken verbatim, slashes included.
INSTANTIATE_TEST_SUITE_P(
    Words, SwitchTest,
    ::testing::Values(
        SwitchCase{"UidWithEquals", {"-uid=31000"}, "global_union_id", "31000"},
        SwitchCase{"UidWithColon", {"/uid:31001"}, "global_union_id", "31001"},
        SwitchCase{"UidNotANumber", {"-uid:abc"}, "global_union_id", "nil"},
        SwitchCase{"UidLastWins", {"-uid=1", "-uid=2"}, "global_union_id", "2"},
        SwitchCase{"PathWithEquals",
                   {"-path=D:\\Apps\\Corvanta"},
                   "global_install_path",
                   "D:\\Apps\\Corvanta"},
        SwitchCase{"PathWithColonAndSlashes", {"/path:E:/Apps"}, "global_install_path", "E:/Apps"},
        // Not an absolute Windows path, or one with a double quote: refused.
        SwitchCase{"RelativePathRefused", {"-path=Apps\\Corvanta"}, kDefaultPathCheck, "true"},
        SwitchCase{"NetworkPathRefused", {"-path=\\\\server\\share"}, kDefaultPathCheck, "true"},
        SwitchCase{"DriveRelativePathRefused", {"-path=C:Apps"}, kDefaultPathCheck, "true"},
        SwitchCase{"PathWithQuoteRefused", {"-path=C:\\A\" /x \"B"}, kDefaultPathCheck, "true"},
        // A drive root, a special folder or a folder above one: refused, the uninstall would
        // empty it.
        SwitchCase{"DriveRootRefused", {"-path=C:\\"}, kDefaultPathCheck, "true"},
        SwitchCase{"BareDriveRefused", {"-path=D:"}, kDefaultPathCheck, "true"},
        SwitchCase{"ProfileRefused", {"-path=C:\\Users\\User"}, kDefaultPathCheck, "true"},
        SwitchCase{
            "ProfileWithSlashesRefused", {"-path=c:/users/user/"}, kDefaultPathCheck, "true"},
        SwitchCase{"UsersRefused", {"-path=C:\\Users"}, kDefaultPathCheck, "true"},
        SwitchCase{"ProgramFilesRefused", {"-path=C:\\Program Files"}, kDefaultPathCheck, "true"},
        SwitchCase{"WindowsRefused", {"-path=C:\\Windows"}, kDefaultPathCheck, "true"},
        // Read as Windows reads it: the dots and spaces ending a name go, so these name the
        // folders above.
        SwitchCase{
            "WindowsWithATrailingDotRefused", {"-path=C:\\Windows."}, kDefaultPathCheck, "true"},
        SwitchCase{"DriveRootWithASpaceRefused", {"-path=C:\\ "}, kDefaultPathCheck, "true"},
        SwitchCase{"ProfileWithDotsAndSpacesRefused",
                   {"-path=C:\\Users\\User. .\\"},
                   kDefaultPathCheck,
                   "true"},
        SwitchCase{"ProgramFilesBelowANameOfDotsRefused",
                   {"-path=C:\\Program Files\\..."},
                   kDefaultPathCheck,
                   "true"},
        SwitchCase{"ProgramDataRefused", {"-path=C:\\ProgramData"}, kDefaultPathCheck, "true"},
        SwitchCase{"RoamingRefused",
                   {"-path=C:\\Users\\User\\AppData\\Roaming"},
                   kDefaultPathCheck,
                   "true"},
        SwitchCase{"AppDataRefused", {"-path=C:\\Users\\User\\AppData"}, kDefaultPathCheck, "true"},
        SwitchCase{"DesktopRefused", {"-path=C:\\Users\\User\\Desktop"}, kDefaultPathCheck, "true"},
        SwitchCase{
            "DocumentsRefused", {"-path=C:\\Users\\User\\Documents"}, kDefaultPathCheck, "true"},
        SwitchCase{"DotDotBackToProfileRefused",
                   {"-path=C:\\Users\\User\\x\\.."},
                   kDefaultPathCheck,
                   "true"},
        SwitchCase{"FolderInProgramFiles",
                   {"-path=C:\\Program Files\\Corvanta"},
                   "global_install_path",
                   "C:\\Program Files\\Corvanta"},
        SwitchCase{"FolderInProfile",
                   {"-path=C:\\Users\\User\\Apps"},
                   "global_install_path",
                   "C:\\Users\\User\\Apps"},
        SwitchCase{"SilentInstallAndStart",
                   {"/s"},
                   "tostring(global_ss_install) .. tostring(global_ss_run) .. "
                   "tostring(global_show_completewindow)",
                   "truetruefalse"},
        SwitchCase{"SilentUpdate",
                   {"-sUpdate"},
                   "tostring(global_ss_install) .. tostring(global_ss_run) .. "
                   "tostring(global_show_completewindow)",
                   "truefalsefalse"},
        SwitchCase{"UpperCaseSIsNoSwitch", {"/S"}, "global_ss_install", "false"},
        SwitchCase{"ForceUpdate",
                   {"/ForceUpdate"},
                   "tostring(is_upgrade) .. tostring(global_show_completewindow)",
                   "truefalse"},
        SwitchCase{"NormalUpdate",
                   {"/NormalUpdate"},
                   "tostring(is_upgrade) .. tostring(global_show_completewindow)",
                   "truetrue"},
        SwitchCase{"StartupType", {"/startup:2"}, "update_startup_type", "2"}),
    [](const auto& info) { return std::string(info.param.what); });

// "/s" is ignored while global_enable_ss_install is false, so the run stays a window run.
TEST_F(InstallStartTest, SilentSwitchNeedsSilentInstallsEnabled) {
  load_install_script("global_enable_ss_install = false");
  set_command_line({"/s"});
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_ss_install"), "false");
}

// The HKLM uninstall entry's InstallLocation beats the HKCU product key's AppPath. The union id is
// still read from HKCU and logged.
TEST_F(InstallStartTest, EarlierInstallFolderComesFromTheUninstallEntryFirst) {
  set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation",
            reg::Value::string("D:\\Old\\Corvanta"));
  set_value(reg::Root::CurrentUser, kProductKey, "AppPath", reg::Value::string("E:\\Other"));
  set_value(reg::Root::CurrentUser, kProductKey, "UnionId", reg::Value::dword(29533));
  load_install_script();
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_install_path"), "D:\\Old\\Corvanta");
  EXPECT_THAT(debug_log(), HasSubstr("union_id=29533"));
}

// Refused values fall through in turn: the relative InstallLocation, then the HKLM AppPath holding
// a quote, until the HKCU AppPath is used. Each refusal is logged with its value's name.
TEST_F(InstallStartTest, RegistryPathsThatAreNotAbsoluteOrHoldAQuoteAreSkipped) {
  set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation",
            reg::Value::string("Corvanta"));
  set_value(reg::Root::LocalMachine, kProductKey, "AppPath",
            reg::Value::string("C:\\Evil\" & calc \""));
  set_value(reg::Root::CurrentUser, kProductKey, "AppPath", reg::Value::string("E:\\Other"));
  load_install_script();
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_install_path"), "E:\\Other");
  EXPECT_THAT(debug_log(), HasSubstr("install path refused (InstallLocation): Corvanta"));
}

// The -path switch wins over the folder from the registry.
TEST_F(InstallStartTest, SwitchPathOverridesTheEarlierInstallFolder) {
  set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation",
            reg::Value::string("D:\\Old\\Corvanta"));
  load_install_script();
  set_command_line({"-path=D:\\New"});
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_install_path"), "D:\\New");
}

// With covering off and an earlier install whose union id equals the default 29500, BeforeInit
// exits with code 0 without showing any dialog.
TEST_F(InstallStartTest, CoveringDisabledEndsAtOnceOverTheSameUnionId) {
  set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation",
            reg::Value::string("D:\\Old\\Corvanta"));
  set_value(reg::Root::CurrentUser, kProductKey, "UnionId", reg::Value::dword(29500));
  load_install_script("global_disable_cover = true");
  EXPECT_EXIT(fire("KNTSE_BeforeInit"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(dialogs_log(), "");
}

// A different earlier union id lets the run go on, and the earlier folder is reused.
TEST_F(InstallStartTest, CoveringDisabledGoesOnForAnotherUnionId) {
  set_value(reg::Root::LocalMachine, kUninstallKey, "InstallLocation",
            reg::Value::string("D:\\Old\\Corvanta"));
  set_value(reg::Root::CurrentUser, kProductKey, "UnionId", reg::Value::dword(29501));
  load_install_script("global_disable_cover = true");
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_install_path"), "D:\\Old\\Corvanta");
}

// When test_union_id equals the registry's union id, global_cover_unionId becomes true.
TEST_F(InstallStartTest, TheTestUnionIdTurnsCoveringOn) {
  set_value(reg::Root::CurrentUser, kProductKey, "UnionId", reg::Value::dword(777));
  load_install_script("test_union_id = 777");
  fire("KNTSE_BeforeInit");
  EXPECT_EQ(global_text("global_cover_unionId"), "true");
}

// BeforeInstall takes the InstallPath global, as the window sets it, and packs version 1,0,0,36 as
// 100000036 while keeping the parts in global_tb_version.
TEST_F(InstallStartTest, BeforeInstallPacksTheVersionAndCreatesTheFolder) {
  load_install_script();
  fire("KNTSE_BeforeInit");
  ASSERT_EQ(Run("InstallPath = 'C:\\\\Chosen\\\\Corvanta' return 1"), "1");
  fire("KNTSE_BeforeInstall");
  EXPECT_EQ(global_text("global_dwversion"), "100000036");
  EXPECT_EQ(global_text("table.concat(global_tb_version, ',')"), "1,0,0,36");
  EXPECT_EQ(global_text("global_install_path"), "C:\\Chosen\\Corvanta");
  // host maps a path of the scratch machine to the real file system, where the folder must now
  // exist.
  EXPECT_TRUE(std::filesystem::is_directory(host("C:\\Chosen\\Corvanta")));
}

// A chosen folder holding a double quote is refused, and the folder found in BeforeInit is kept.
TEST_F(InstallStartTest, BeforeInstallRefusesAChosenFolderWithAQuote) {
  load_install_script();
  fire("KNTSE_BeforeInit");
  const std::string earlier = global_text("global_install_path");
  ASSERT_EQ(Run("InstallPath = 'D:\\\\A\" B' return 1"), "1");
  fire("KNTSE_BeforeInstall");
  EXPECT_EQ(global_text("global_install_path"), earlier);
}

}  // namespace
}  // namespace kntsetup::scripts::test
