// quillop.dll stand-in called from a script with WString arguments, the way the install script's
// KNTSE_OnInstall calls it.
#include <gtest/gtest.h>

#include "kntscriptengine/kntscriptengine.h"
#include "platform/call_record.h"
#include "platform/shortcuts.h"
#include "support/standin_harness.h"

namespace {

// This is the same path the chunk builds from its folder plus "\\quillop.dll", and GLibTab looks
// the library up by it.
constexpr const char* kDllPath = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\quillop.dll";

TEST(QuillopFromScript, TheOnInstallCallsArriveWithTheirTexts) {
  knt::test::ScratchMachine machine;
  knt::test::place_file(machine, KNT_QUILLOP_DLL, kDllPath);
  kntsetup::KNTScriptEngine engine;
  // Raw Lua API calls are used here, so an error message can be shown from the stack.
  lua_State* L = engine.state_;
  ASSERT_NE(L, nullptr);

  // IsOSWin7 is only looked up, never called, so has_win7 says only that the export exists, and no
  // IsOSWin7 call appears in the record below. WString.New(nil, s) wraps each text for the native
  // call, and the record shows the texts back as plain strings.
  const char* code = R"lua(
    local folder = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta"
    local q = GLibTab[folder .. "\\quillop.dll"]
    local has_win7 = q:Get("IsOSWin7", "bool") ~= nil
    local imported = q:Get("ImportCertificate", "bool")(WString.New(nil, folder .. "\\http.cer"))
    q:Get("AllowAccountPrivilege", "bool")(WString.New(nil, folder))
    q:Get("CreateDesktopShortcut", "void")(WString.New(nil, folder .. "\\Corvanta.exe"),
        WString.New(nil, "CorvantaWnd"), WString.New(nil, "Corvanta"))
    q:UnLoad()
    return tostring(has_win7) .. " " .. tostring(imported)
  )lua";
  ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
  // On failure lua_pcall leaves the error message on top of the stack, and the streamed
  // lua_tostring prints it.
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
  EXPECT_STREQ(lua_tostring(L, -1), "true false");  // no http.cer in this folder
  // Popping the result returns the stack to its earlier height.
  lua_pop(L, 1);

  auto calls = platform::calls::list({.standin = "quillop.dll"});
  ASSERT_TRUE(calls.ok());
  std::vector<std::string> shown;
  for (const auto& call : *calls) shown.push_back(platform::calls::format(call));
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                R"(ImportCertificate("C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\http.cer"))",
                R"(AllowAccountPrivilege("C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta"))",
                R"(CreateDesktopShortcut("C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\Corvanta.exe", "CorvantaWnd", "Corvanta"))"}));
  // The link name is the third text plus .lnk, on the user's desktop. It exists only because
  // CreateDesktopShortcut wrote it.
  EXPECT_TRUE(platform::shortcuts::load_link("C:\\Users\\User\\Desktop\\Corvanta.lnk").ok());
}

}  // namespace
