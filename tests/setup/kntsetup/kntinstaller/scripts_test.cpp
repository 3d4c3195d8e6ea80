// The compiled scripts the installer carries: GLOBAL_VAR whole, the install script's events and
// the uninstall script.
#include <gmock/gmock.h>

#include "installer_test.h"
#include "script_globals.h"

namespace kntsetup::installer::test {
namespace {


// Runs the compiled scripts the installer carries in the fixture's Lua engine through DoResLua,
// then checks what they leave in the global table: the configuration values GLOBAL_VAR sets, the
// event functions the install script defines, and those of the uninstall script. A global only
// exists once DoResLua has run the chunk that sets it.
class ScriptsTest : public InstallerTest {};

TEST_F(ScriptsTest, GlobalVarSetsTheFortyTwoConfigurationGlobals) {
  ASSERT_TRUE(engine_.DoResLua("LUA", "GLOBAL_VAR.LUAC"));
  lua_State* L = engine_.state_;
  EXPECT_EQ(GlobalInteger(L, "global_app_id"), 50);
  EXPECT_EQ(GlobalInteger(L, "global_union_id"), 29500);
  EXPECT_EQ(GlobalText(L, "global_version"), "1.0.0.36");
  EXPECT_EQ(GlobalInteger(L, "global_need_disk_space"), 12313749);
  EXPECT_EQ(GlobalText(L, "global_uninst_sub_key"),
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta");
  EXPECT_EQ(GlobalText(L, "global_main_app_name"), "Corvanta.exe");
  EXPECT_TRUE(GlobalFlag(L, "global_enable_ss_install"));
  EXPECT_FALSE(GlobalFlag(L, "global_disable_analyze_params_from_file_name"));
  EXPECT_THAT(GlobalText(L, "global_install_PostURL"), ::testing::StartsWith("http://"));
  EXPECT_THAT(GlobalText(L, "global_install_PostURL"), ::testing::EndsWith("/api/InstallStat"));
  EXPECT_THAT(GlobalText(L, "global_sem_PostURL"), ::testing::StartsWith("https://"));
  EXPECT_EQ(GlobalText(L, "global_Uninstall_Suggesstion_url"), GlobalText(L, "global_AwardLnk_url"));
  int count = 0;
  lua_pushglobaltable(L);
  // Walks the global table with lua_next. Before each call the table is at -2, under the nil or
  // the last key. Each step pushes a key (-2) and its value (-1), and popping only the value keeps
  // the key for the next step.
  for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1)) {
    // The type is checked before lua_tostring, because lua_tostring on a number key would turn it
    // into a string in place and break the lua_next walk.
    if (lua_type(L, -2) == LUA_TSTRING && std::string(lua_tostring(L, -2)).starts_with("global_")) {
      ++count;
    }
  }
  lua_pop(L, 1);
  // The count includes the globals checked above, so adding or removing any global_ name in the
  // script changes 42.
  EXPECT_EQ(count, 42);
  EXPECT_EQ(GlobalText(L, "global_install_mutex_guid"), "");
}

TEST_F(ScriptsTest, TheInstallScriptDefinesItsFiveEvents) {
  // Running the events installs the product; the whole-program tests in tests/e2e do that.
  ASSERT_TRUE(engine_.DoResLua("LUA", "GLOBAL_VAR.LUAC"));
  // Both chunks run in the same Lua state, GLOBAL_VAR first, so the install script's top-level
  // code sees the globals it set.
  ASSERT_TRUE(engine_.DoResLua("LUA", "INSTSCRIPT.LUAC"));
  lua_State* L = engine_.state_;
  for (const char* event : {"KNTSE_BeforeInit", "KNTSE_BeforeInstall", "KNTSE_OnInstall",
                            "KNTSE_BeforeComplete", "KNTSE_AfterComplete"}) {
    lua_getglobal(L, event);
    // lua_getglobal pushes nil for an event that is not defined, so a missing or misspelled event
    // fails here. The pop keeps the stack level across the loop.
    EXPECT_TRUE(lua_isfunction(L, -1)) << event;
    lua_pop(L, 1);
  }
}

TEST_F(ScriptsTest, TheUninstallScriptIsCarriedAndDefinesItsEvents) {
  ASSERT_TRUE(engine_.DoResLua("LUA", "UNINSTSCRIPT.LUAC"));
  lua_State* L = engine_.state_;
  for (const char* event : {"KNTSE_BeforeInit", "KNTSE_OnUninstall", "KNTSE_AfterUnintall",
                            "KNTSE_FeedBack"}) {
    lua_getglobal(L, event);
    EXPECT_TRUE(lua_isfunction(L, -1)) << event;
    lua_pop(L, 1);
  }
}

}  // namespace
}  // namespace kntsetup::installer::test
