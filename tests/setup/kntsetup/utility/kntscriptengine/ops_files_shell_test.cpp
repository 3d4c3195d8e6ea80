// Shortcuts, special-folder variables, resources written to files, and temporary and unique
// names, run as Lua chunks against a scratch machine.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>

#include "platform/env.h"
#include "platform/resources.h"
#include "platform/shortcuts.h"
#include "platform/shell_folders.h"
#include "script_test.h"

namespace kntsetup::test {
namespace {

namespace fs = std::filesystem;
namespace shortcuts = platform::shortcuts;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Reads the whole file as bytes.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShellOps : public ScriptTest {
 protected:
  // Restores the resource table and removes the variables that the Lua_RegVarByCSIDL cases define,
  // so neither carries over to other tests.
  void TearDown() override {
    platform::resources::restore_program_table();
    platform::env::unset("DESKTOP");
    platform::env::unset("COMMPROGRAMS");
  }
  bool exists(const std::string& windows_path) { return fs::exists(machine_.host(windows_path)); }
  std::string content(const std::string& windows_path) {
    return read_file(machine_.host(windows_path));
  }
  // The engine's debug log is kept at the root of the scratch machine.
  std::string debug_log() { return read_file(machine_.root() / "debug.log"); }
};

TEST_F(ShellOps, ShortcutsAreReadBackAsTheyWereMade) {
  // Defines the variable that the target path expands. The link's working directory is the folder
  // of the expanded target.
  platform::env::set("APPDIR", "C:\\Program Files (x86)\\Corvanta");
  EXPECT_EQ(Run(R"(return Lua_CreateShortcut([[%APPDIR%\Corvanta.exe]],
                   [[C:\Links\Menu\Corvanta.lnk]], "/menu", nil))"),
            "true");
  auto link = shortcuts::load_link("C:\\Links\\Menu\\Corvanta.lnk");
  ASSERT_TRUE(link.ok()) << link.error().message;
  EXPECT_EQ(link->target, "C:\\Program Files (x86)\\Corvanta\\Corvanta.exe");
  EXPECT_EQ(link->arguments, "/menu");
  EXPECT_EQ(link->working_directory, "C:\\Program Files (x86)\\Corvanta");
  EXPECT_EQ(link->description, "");
  EXPECT_EQ(link->icon_location, "");

  // Exactly three arguments: the arguments are not set.
  EXPECT_EQ(Run(R"(return Lua_CreateShortcut([[C:\App\a.exe]], [[C:\Links\three.lnk]], "/x"))"),
            "true");
  // With three arguments the third one is not applied. Only a call that has a fourth argument,
  // even nil, sets arguments.
  EXPECT_EQ(shortcuts::load_link("C:\\Links\\three.lnk")->arguments, "");

  EXPECT_EQ(Run(R"(return Lua_CreateShortcut([[C:\App\a.exe]], [[C:\Links\four.lnk]], "/x", "Desc"))"),
            "true");
  link = shortcuts::load_link("C:\\Links\\four.lnk");
  EXPECT_EQ(link->arguments, "/x");
  EXPECT_EQ(link->description, "Desc");

  // An existing link is replaced.
  EXPECT_EQ(Run(R"(return Lua_CreateShortcut([[C:\Other\b.exe]], [[C:\Links\four.lnk]], nil, nil))"),
            "true");
  link = shortcuts::load_link("C:\\Links\\four.lnk");
  EXPECT_EQ(link->target, "C:\\Other\\b.exe");
  EXPECT_EQ(link->arguments, "");
  EXPECT_THAT(debug_log(), HasSubstr("Save Shortcut C:\\Links\\four.lnk "));
}

// A URL target produces an internet shortcut, and the arguments and description are dropped.
TEST_F(ShellOps, AUrlTargetMakesAnInternetShortcut) {
  EXPECT_EQ(Run(R"(return Lua_CreateShortcut("https://www.corvanta.example/help",
                   [[C:\Links\Help.url]], "/ignored", "ignored"))"),
            "true");
  auto shortcut = shortcuts::load_internet_shortcut("C:\\Links\\Help.url");
  ASSERT_TRUE(shortcut.ok()) << shortcut.error().message;
  EXPECT_EQ(shortcut->url, "https://www.corvanta.example/help");
  EXPECT_THAT(content("C:\\Links\\Help.url"), HasSubstr("[InternetShortcut]\r\n"));
}

TEST_F(ShellOps, AShortcutThatCannotBeSavedIsFalse) {
  // A file named blocker takes the place of the folder, so the link's folder cannot be created and
  // saving fails.
  std::ofstream(machine_.host("C:\\") / "blocker") << "a file where the folder should be";
  EXPECT_EQ(Run(R"(return Lua_CreateShortcut([[C:\App\a.exe]], [[C:\blocker\a.lnk]], nil, nil))"),
            "false");
  EXPECT_THAT(debug_log(), HasSubstr("Save C:\\blocker\\a.lnk failed!"));
}

// The CSIDL can be given as a number or as a string. An unknown CSIDL and an empty name both
// return false, and the unknown one is logged with its number.
TEST_F(ShellOps, SpecialFolderVariablesExpandInLaterPaths) {
  const std::string desktop = *platform::shell::special_folder(platform::shell::kCsidlDesktopDirectory);
  const std::string programs = *platform::shell::special_folder(platform::shell::kCsidlCommonPrograms);
  const ScriptCase cases[] = {
      {R"(return Lua_RegVarByCSIDL("DESKTOP", 16))", "true"},
      {R"(return Lua_RegVarByCSIDL("COMMPROGRAMS", "23"))", "true"},
      {R"(return Lua_RegVarByCSIDL("NOPE", 4711))", "false"},
      {R"(return Lua_RegVarByCSIDL("", 16))", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  // The variables become part of the process environment, so paths expanded later resolve to the
  // special folders.
  EXPECT_EQ(platform::env::expand("%DESKTOP%\\Corvanta.lnk"), desktop + "\\Corvanta.lnk");
  EXPECT_EQ(platform::env::expand("%COMMPROGRAMS%"), programs);
  EXPECT_THAT(debug_log(), HasSubstr("SHGetSpecialFolderPathW csidl=4711 failed!"));
  // Shortcuts made through the variables land in the folders.
  EXPECT_EQ(Run(R"(return Lua_CreateShortcut([[C:\App\a.exe]], [[%DESKTOP%\A.lnk]], "", nil))"),
            "true");
  EXPECT_TRUE(shortcuts::load_link(desktop + "\\A.lnk").ok());
}

TEST_F(ShellOps, ResourcesAreWrittenByteForByteAndPayloadsInSignatureOrder) {
  // The length constructor keeps the embedded NUL byte, which a C-string constructor would cut
  // off.
  const std::string chunk("\x1bLuaR\x00\x01\x04", 8);
  const std::string signature("7z\xBC\xAF\x27\x1C", 6);
  // Stored form of a 7z payload with its first two bytes exchanged. Extraction writes it back with
  // the signature in normal order.
  const std::string stored = std::string("z7") + signature.substr(2) + "rest";
  platform::resources::set_table_for_testing({{"LUA", "UNINSTSCRIPT.LUAC", chunk},
                                              {"_7Z", "APP.7Z", stored},
                                              {"LUA", "#101", "by id"}});
  std::filesystem::create_directories(machine_.host("C:\\App"));
  const ScriptCase cases[] = {
      {R"(return Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", [[C:\App\Uninst.dar1]]))", "true"},
      {R"(return Lua_ExtractResource("_7Z", "App.7z", [[C:\App\first.7z]]))", "true"},
      {R"(return Lua_ExtractResource("_7Z", "APP.7Z", [[C:\App\second.7z]]))", "true"},
      {R"(return Lua_ExtractResource("LUA", 101, [[C:\App\id.txt]]))", "true"},
      {R"(return Lua_ExtractResource("LUA", "101", [[C:\App\id2.txt]]))", "true"},
      {R"(return Lua_ExtractResource("LUA", "MISSING.LUAC", [[C:\App\missing]]))", "false"},
      {R"(return Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", [[C:\NoFolder\x]]))", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  EXPECT_EQ(content("C:\\App\\Uninst.dar1"), chunk);
  EXPECT_EQ(content("C:\\App\\first.7z"), signature + "rest");
  // A second extraction gives the same bytes, which shows the stored resource was not changed in
  // place.
  EXPECT_EQ(content("C:\\App\\second.7z"), signature + "rest");  // the image was left alone
  EXPECT_EQ(content("C:\\App\\id.txt"), "by id");
  // The number 101 and the string "101" both find the entry registered as "#101".
  EXPECT_EQ(content("C:\\App\\id2.txt"), "by id");
  EXPECT_FALSE(exists("C:\\App\\missing"));
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Fun:Lua_ExtractResource ,LoadResource failed!"));
  EXPECT_THAT(log, HasSubstr("Fun:Lua_ExtractResource ,CreateFileW C:\\NoFolder\\x failed!"));
}

TEST_F(ShellOps, TempPathIsTheLocalApplicationDataFolder) {
  // Lua_GetTempPath returns this folder with no trailing backslash.
  const std::string local = *platform::shell::special_folder(platform::shell::kCsidlLocalAppData);
  EXPECT_EQ(Run("return Lua_GetTempPath()"), local);
  EXPECT_NE(local.back(), '\\');
}

TEST_F(ShellOps, TempFileNamesAndUniqueNamesAsTheUninstallerUsesThem) {
  std::filesystem::create_directories(machine_.host("C:\\Aside"));
  const std::string temp = Run(R"(return Lua_GetTempFileName([[C:\Aside]], "JsZip"))");
  // Only the first three characters of the prefix are used, followed by hex digits and .tmp, and
  // the file is created.
  EXPECT_THAT(temp, MatchesRegex(R"(C:\\Aside\\JsZ[0-9A-F]+\.tmp)"));
  EXPECT_TRUE(exists(temp));
  const std::string unique =
      Run("return Lua_PathYetAnotherMakeUniqueName([[" + temp + "]])");
  // A name that is taken gets " (2)" inserted before the extension. A free name comes back as it
  // was.
  EXPECT_EQ(unique, temp.substr(0, temp.size() - 4) + " (2).tmp");
  EXPECT_FALSE(exists(unique));
  EXPECT_EQ(Run(R"(return Lua_PathYetAnotherMakeUniqueName([[C:\Aside\free.txt]]))"),
            "C:\\Aside\\free.txt");
  // A missing folder gives nil from the temp-name call, and a relative path gives an empty string
  // from the unique-name call.
  const ScriptCase failures[] = {
      {R"(return Lua_GetTempFileName([[C:\Missing]], "JsZip"))", "nil"},
      {R"(return Lua_PathYetAnotherMakeUniqueName("relative"))", ""},
  };
  for (const ScriptCase& c : failures) EXPECT_EQ(Run(c.code), c.expected) << c;
}

}  // namespace
}  // namespace kntsetup::test
