// The registry and COM registration operations, run as Lua chunks against a scratch machine.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "platform/dll_registrations.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "script_test.h"

namespace kntsetup::test {
namespace {

namespace reg = platform::registry;
using ::testing::HasSubstr;

// The key every registry test writes under; SetUp creates it before each test.
const reg::KeyPath kKey{.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta"};

// The file is read in binary mode so its bytes come back unchanged; a file that does not exist
// gives an empty string.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RegistryOps : public ScriptTest {
 protected:
  void SetUp() override { ASSERT_TRUE(reg::create_key(kKey).ok()); }

  // The key is created first because the value is written into an existing key; the Wow32 default
  // is the view the scripts themselves use, as TheInstallerSeesTheThirtyTwoBitView shows.
  void put(const std::string& name, const reg::Value& value, const reg::KeyPath& key = kKey,
           reg::View view = reg::View::Wow32) {
    ASSERT_TRUE(reg::create_key(key, view).ok());
    ASSERT_TRUE(reg::set_value(key, name, value, view).ok());
  }
  platform::Result<reg::Value> get(const std::string& name, const reg::KeyPath& key = kKey,
                                   reg::View view = reg::View::Wow32) {
    // The Result is returned whole, so tests can check code() when a value is missing.
    return reg::query_value(key, name, view);
  }
  // The operations write their debugger output to debug.log under the machine root.
  std::string debug_log() { return read_file(machine_.root() / "debug.log"); }
};

TEST_F(RegistryOps, QueryGivesTextsAndUnsignedNumbersAndNilForTheRest) {
  put("Text", reg::Value::string("C:\\App"));
  put("Expand", reg::Value::string("%TEMP%\\x", reg::Type::ExpandSz));
  // Data with a terminator inside: the text ends there.
  put("Cut", reg::Value{.type = reg::Type::Sz, .data = std::string("a\0\0\0b\0\0\0", 8)});
  // Data without any terminator keeps its full length.
  put("Open", reg::Value{.type = reg::Type::Sz, .data = std::string("o\0k\0", 4)});
  // All bits set comes back as 4294967295, not -1, so dword values reach the script as unsigned
  // numbers.
  put("AllBits", reg::Value::dword(0xFFFFFFFFu));
  put("Seven", reg::Value::dword(7));
  put("Bin", reg::Value::binary("\x01\x02"));
  put("Multi", reg::Value::multi_string({"a", "b"}));
  put("Quad", reg::Value::qword(5));
  // Key and value names match regardless of case ("software\CORVANTA", "seven"), but the root must
  // be exactly "HKCU": "hkcu" or the long root name gives nil. Binary, multi-string and qword
  // values also give nil.
  const ScriptCase cases[] = {
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Text"))", "C:\\App"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Expand"))", "%TEMP%\\x"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Cut"))", "a"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Open"))", "ok"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "AllBits"))", "4294967295"},
      {R"(return Lua_RegQuery("HKCU", [[software\CORVANTA]], "seven") + 1)", "8"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Bin"))", "nil"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Multi"))", "nil"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Quad"))", "nil"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Corvanta]], "Missing"))", "nil"},
      {R"(return Lua_RegQuery("HKCU", [[Software\Missing]], "Text"))", "nil"},
      {R"(return Lua_RegQuery("hkcu", [[Software\Corvanta]], "Text"))", "nil"},
      {R"(return Lua_RegQuery("HKEY_CURRENT_USER", [[Software\Corvanta]], "Text"))", "nil"},
  };
  // Streaming c into the failure message prints the failing case.
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
}

// One RegAdd call, with the type and raw bytes it must leave stored in the value V.
struct AddCase {
  const char* code;
  reg::Type type;
  std::string data;
};

TEST_F(RegistryOps, AddWritesEachTypeAsTheScriptsMeanIt) {
  // TEMP is set to a known folder so the expanded REG_SZ text can be spelled out as `expanded`.
  platform::env::set("TEMP", "C:\\Users\\User\\AppData\\Local\\Temp");
  const std::string expanded = "C:\\Users\\User\\AppData\\Local\\Temp\\x";
  // Hex text is read two digits per byte regardless of case ("0A1b" gives 0A 1B), and an odd final
  // digit stands alone ("ABC" gives AB 0C). REG_SZ expands %TEMP% while REG_EXPAND_SZ keeps it as
  // written. -1 is stored with all bits set, "many" as 0, and the number 12 as the text "12".
  const AddCase cases[] = {
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_BINARY", "0A1b", true))",
       reg::Type::Binary, std::string("\x0A\x1B", 2)},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_BINARY", "ABC", true))",
       reg::Type::Binary, std::string("\xAB\x0C", 2)},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_SZ", [[%TEMP%\x]], true))",
       reg::Type::Sz, reg::Value::string(expanded).data},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_EXPAND_SZ", [[%TEMP%\x]], 1))",
       reg::Type::ExpandSz, reg::Value::string("%TEMP%\\x", reg::Type::ExpandSz).data},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_DWORD", "42", true))",
       reg::Type::Dword, reg::Value::dword(42).data},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_DWORD", -1, true))",
       reg::Type::Dword, reg::Value::dword(0xFFFFFFFFu).data},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_DWORD", "many", 0))",
       reg::Type::Dword, reg::Value::dword(0).data},
      {R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", "REG_SZ", 12, true))",
       reg::Type::Sz, reg::Value::string("12").data},
  };
  for (const AddCase& c : cases) {
    (void)reg::delete_value(kKey, "V", reg::View::Wow32);
    EXPECT_EQ(Run(c.code), "true") << c.code;
    auto stored = get("V");
    ASSERT_TRUE(stored.ok()) << c.code;
    EXPECT_EQ(stored->type, c.type) << c.code;
    EXPECT_EQ(stored->data, c.data) << c.code;
  }
}

TEST_F(RegistryOps, AddWritesNothingForTypesItDoesNotKnow) {
  // Unknown types, including lower-case "reg_sz" and the empty string, write nothing, yet the call
  // still gives true.
  for (const char* type : {"REG_QWORD", "reg_sz", "REG_MULTI_SZ", ""}) {
    EXPECT_EQ(Run(std::string(R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "V", ")") +
                  type + R"(", "1", true))"),
              "true")
        << type;
    // Code 2 is what get gives when the value was never written.
    EXPECT_EQ(get("V").code(), 2u) << type;
  }
  // An unknown root writes nothing either, and is still true.
  EXPECT_EQ(Run(R"(return Lua_RegAdd("hkcu", [[Software\Other]], "V", "REG_SZ", "x", true))"), "true");
  // No key was created under the unknown root.
  EXPECT_FALSE(*reg::key_exists({.root = reg::Root::CurrentUser, .subkey = "Software\\Other"}));
}

TEST_F(RegistryOps, AddWithoutOverwriteKeepsAnExistingValueAndWritesAMissingOne) {
  put("Kept", reg::Value::string("old"));
  // With overwrite false, the existing "old" stays.
  EXPECT_EQ(Run(R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "Kept", "REG_SZ", "new", false))"),
            "true");
  EXPECT_EQ(*get("Kept")->as_string(), "old");
  // With a nil overwrite flag, a value that is missing is still written, and its missing subkey
  // Sub is created.
  EXPECT_EQ(Run(R"(return Lua_RegAdd("HKCU", [[Software\Corvanta\Sub]], "New", "REG_SZ", "new", nil))"),
            "true");
  EXPECT_EQ(*get("New", {.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta\\Sub"})
                 ->as_string(),
            "new");
  EXPECT_EQ(Run(R"(return Lua_RegAdd("HKCU", [[Software\Corvanta]], "Kept", "REG_SZ", "new", true))"),
            "true");
  EXPECT_EQ(*get("Kept")->as_string(), "new");
}

TEST_F(RegistryOps, TheInstallerSeesTheThirtyTwoBitView) {
  // A script write to HKLM\SOFTWARE lands in the 32-bit view, which the native 64-bit view shows
  // under WOW6432Node and not at the plain path.
  EXPECT_EQ(Run(R"(return Lua_RegAdd("HKLM", [[SOFTWARE\Corvanta]], "AppPath", "REG_SZ", [[C:\App]], true))"),
            "true");
  const reg::KeyPath redirected{.root = reg::Root::LocalMachine,
                                .subkey = "SOFTWARE\\WOW6432Node\\Corvanta"};
  EXPECT_EQ(*get("AppPath", redirected, reg::View::Native64)->as_string(), "C:\\App");
  EXPECT_EQ(get("AppPath", {.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Corvanta"},
                reg::View::Native64)
                .code(),
            2u);
  // Reading through the script uses the same view, so it finds the value it wrote.
  EXPECT_EQ(Run(R"(return Lua_RegQuery("HKLM", [[SOFTWARE\Corvanta]], "AppPath"))"), "C:\\App");
}

TEST_F(RegistryOps, WithoutElevationHklmCannotBeOpenedEvenForReading) {
  put("AppPath", reg::Value::string("C:\\App"),
      {.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Corvanta"});
  // The machine's "elevated" setting is turned off for the three calls that follow.
  machine_.set("elevated", false);
  // The key cannot be opened, so even an existing value reads as nil. Add and Del still give true
  // but change nothing, as the checks made after elevation returns show.
  EXPECT_EQ(Run(R"(return Lua_RegQuery("HKLM", [[SOFTWARE\Corvanta]], "AppPath"))"), "nil");
  EXPECT_EQ(Run(R"(return Lua_RegAdd("HKLM", [[SOFTWARE\Corvanta]], "Other", "REG_SZ", "x", true))"),
            "true");
  EXPECT_EQ(Run(R"(return Lua_RegDel("HKLM", [[SOFTWARE\Corvanta]]))"), "true");
  machine_.set("elevated", true);
  EXPECT_EQ(Run(R"(return Lua_RegQuery("HKLM", [[SOFTWARE\Corvanta]], "AppPath"))"), "C:\\App");
  EXPECT_EQ(Run(R"(return Lua_RegQuery("HKLM", [[SOFTWARE\Corvanta]], "Other"))"), "nil");
  // The failed HKLM open is written to the debug log with its error code.
  EXPECT_THAT(debug_log(), HasSubstr("OpenKey HKLM failed, errcode: 5"));
}

TEST_F(RegistryOps, DeleteWithTwoArgumentsRemovesTheTreeAndWithThreeOneValue) {
  // A key two levels below kKey shows whether a delete reaches subkeys.
  const reg::KeyPath child{.root = reg::Root::CurrentUser, .subkey = "Software\\Corvanta\\A\\B"};
  put("Deep", reg::Value::dword(1), child);
  put("One", reg::Value::string("1"));
  put("Two", reg::Value::string("2"));
  // The empty name is the key's default value.
  put("", reg::Value::string("default"));

  EXPECT_EQ(Run(R"(return Lua_RegDel("HKCU", [[Software\Corvanta]], "One"))"), "true");
  EXPECT_EQ(get("One").code(), 2u);
  EXPECT_TRUE(get("Two").ok());
  // Deleting one value leaves the other values and the subkeys in place.
  EXPECT_TRUE(*reg::key_exists(child));
  EXPECT_THAT(debug_log(), HasSubstr("Delete Value HKCU, Software\\Corvanta, One"));

  // A nil third argument still counts: the key's default value goes.
  EXPECT_EQ(Run(R"(return Lua_RegDel("HKCU", [[Software\Corvanta]], nil))"), "true");
  EXPECT_EQ(get("").code(), 2u);
  EXPECT_TRUE(get("Two").ok());

  // With two arguments the whole tree goes, A\B included, while its parent Software stays.
  EXPECT_EQ(Run(R"(return Lua_RegDel("HKCU", [[Software\Corvanta]]))"), "true");
  EXPECT_FALSE(*reg::key_exists(kKey));
  EXPECT_TRUE(*reg::key_exists({.root = reg::Root::CurrentUser, .subkey = "Software"}));

  // A missing key is still true, with the failure on the debugger output.
  EXPECT_EQ(Run(R"(return Lua_RegDel("HKCU", [[Software\Corvanta]]))"), "true");
  EXPECT_THAT(debug_log(), HasSubstr("DeleteSubKey Software\\Corvanta failed, errcode: 2"));
}

TEST_F(RegistryOps, DeleteNeverEmptiesAWholeRoot) {
  put("Keep", reg::Value::string("1"));
  // An empty or nil subkey is refused with a logged error, so nothing under HKCU is removed; the
  // empty subkey appears as a double space in the log.
  EXPECT_EQ(Run(R"(return Lua_RegDel("HKCU", ""))"), "true");
  EXPECT_EQ(Run(R"(return Lua_RegDel("HKCU", nil))"), "true");
  EXPECT_TRUE(get("Keep").ok());
  EXPECT_THAT(debug_log(), HasSubstr("DeleteSubKey  failed, errcode: 5"));
  // An unknown root opens nothing.
  EXPECT_EQ(Run(R"(return Lua_RegDel("hkcu", [[Software\Corvanta]]))"), "true");
  EXPECT_TRUE(get("Keep").ok());
  // A lower-case root opens no key, and the failed open is written to the log.
  EXPECT_THAT(debug_log(), HasSubstr("OpenKey hkcu failed, errcode: 6"));
}

// The regsvr32 stand-in and a DLL with DllRegisterServer (and no DllUnregisterServer) on the
// machine.
class DllRegistration : public RegistryOps {
 protected:
  // The Windows path where SetUp places the test DLL inside the machine.
  static constexpr const char* kDll = "C:\\Program Files (x86)\\Corvanta\\CorvantaShell.dll";
  void SetUp() override {
    RegistryOps::SetUp();
    const auto host = machine_.host(kDll);
    std::filesystem::create_directories(host.parent_path());
    // KNT_REGSVR32_TEST_DLL is a path defined by the build.
    std::filesystem::copy_file(KNT_REGSVR32_TEST_DLL, host);
  }
  // Unsetting the variable keeps a failure result set by one test out of the next.
  void TearDown() override { ::unsetenv("REGSVR32_TEST_HRESULT"); }

  // regsvr32 runs on by itself: wait (bounded) until it has recorded a request.
  std::vector<platform::dll_registrations::Registration> wait_for_registrations(size_t count) {
    // 600 rounds of 100 ms bound the wait at about a minute.
    for (int i = 0; i < 600; ++i) {
      auto list = platform::dll_registrations::list();
      // A list that cannot be read counts as not yet recorded, and the loop tries again.
      if (list && list->size() >= count) return *list;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "regsvr32 recorded nothing";
    return {};
  }
};

TEST_F(DllRegistration, RegSvr32CallsTheEntryInThisProcess) {
  // %ProgramFiles(x86)% is expanded to reach kDll, and true asks for registration.
  EXPECT_EQ(Run(R"(return Lua_RegSvr32([[%ProgramFiles(x86)%\Corvanta\CorvantaShell.dll]], true))"),
            "true");
  ::setenv("REGSVR32_TEST_HRESULT", "80004005", 1);
  // With REGSVR32_TEST_HRESULT set, the DLL's registration entry reports failure and the same call
  // gives false.
  EXPECT_EQ(Run(R"(return Lua_RegSvr32([[C:\Program Files (x86)\Corvanta\CorvantaShell.dll]], 1))"),
            "false");
  // Unregistering finds no DllUnregisterServer.
  EXPECT_EQ(Run(R"(return Lua_RegSvr32([[C:\Program Files (x86)\Corvanta\CorvantaShell.dll]], false))"),
            "false");
}

TEST_F(DllRegistration, RegSvr32RefusesWhatIsMissingOrNoLibrary) {
  // A file with a .dll name but text content, so it exists but cannot be loaded.
  std::ofstream(machine_.host("C:\\Program Files (x86)\\Corvanta\\text.dll")) << "not a library";
  EXPECT_EQ(Run(R"(return Lua_RegSvr32([[C:\Nowhere\x.dll]], true))"), "false");
  EXPECT_EQ(Run(R"(return Lua_RegSvr32([[C:\Program Files (x86)\Corvanta\text.dll]], true))"),
            "false");
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Fun:Lua_RegSvr32, Description:C:\\Nowhere\\x.dll it's not exists!"));
  EXPECT_THAT(log, HasSubstr("Fun:Lua_RegSvr32, Description: LoadLibrary C:\\Program Files "
                             "(x86)\\Corvanta\\text.dll Failed!"));
}

TEST_F(DllRegistration, RegistDllStartsRegsvr32WithThePathAsOneWord) {
  EXPECT_EQ(Run(R"(return Lua_RegistDll([[%ProgramFiles(x86)%\Corvanta\CorvantaShell.dll]], "/s", false))"),
            "true");
  auto records = wait_for_registrations(1);
  ASSERT_EQ(records.size(), 1u);
  // The recorded path equals kDll with its variable expanded and its spaces intact, so the path
  // reached regsvr32 as one argument.
  EXPECT_EQ(records[0].dll_path, kDll);
  EXPECT_FALSE(records[0].unregister);
  // A result of 0 is the successful registration.
  EXPECT_EQ(records[0].result, 0u);

  // "/u /s" asks for unregistering, here with the third argument left out.
  EXPECT_EQ(Run(R"(return Lua_RegistDll([[C:\Program Files (x86)\Corvanta\CorvantaShell.dll]], "/u /s"))"),
            "true");
  records = wait_for_registrations(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].dll_path, kDll);
  EXPECT_TRUE(records[1].unregister);
  EXPECT_EQ(records[1].result, 4u);  // no DllUnregisterServer
}

TEST_F(DllRegistration, RegistDllOnAMissingFileStartsNothing) {
  EXPECT_EQ(Run(R"(return Lua_RegistDll([[C:\Nowhere\x.dll]], "/u /s"))"), "false");
  EXPECT_THAT(debug_log(), HasSubstr("Fun:Lua_RegistDll, Description:C:\\Nowhere\\x.dll it's not exists!"));
  // Nothing was started, so nothing was recorded.
  EXPECT_TRUE(platform::dll_registrations::list()->empty());
}

}  // namespace
}  // namespace kntsetup::test
