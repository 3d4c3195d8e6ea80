/*
 * Tests the Lua script engine: which globals exist before any chunk runs, how resource chunks load
 * into the shared state, how errors are logged, and the traceback and call-stack helpers.
 * EngineTest builds on ScriptTest, which supplies machine_, engine_ and Run. It adds a reader for
 * the dialog log the machine writes, and restores the resource table after each test so a replaced
 * table does not carry over. FatalErrorTest runs script errors inside death tests, since the error
 * dialog ends the process, and then reads the dialog and install logs the child wrote to the
 * shared machine.
 */
#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>

#include "kntscriptengine/script_operations.h"
#include "platform/resources.h"
#include "rjbase/rjbaselog.h"
#include "script_test.h"

namespace kntsetup::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EngineTest : public ScriptTest {
 protected:
  std::string dialogs_log() { return read_file(machine_.root() / "dialogs.log"); }
  // Tables set by set_table_for_testing are undone so the next test sees the program's own
  // resources.
  void TearDown() override { platform::resources::restore_program_table(); }
};

// Each name in script_operation_order must already be a function, there must be 42 distinct names,
// and each operation in the four domain lists must appear exactly once among them.
TEST_F(EngineTest, EveryOperationNameIsAGlobalFunctionBeforeAnyChunkRuns) {
  std::set<std::string> names;
  for (const char* name : script::script_operation_order()) {
    names.insert(name);
    EXPECT_EQ(Run(std::string("return type(") + name + ")"), "function") << name;
  }
  EXPECT_EQ(names.size(), 42u);
  for (auto domain : {script::registry_operations(), script::file_operations(),
                      script::process_operations(), script::extraction_operations()}) {
    for (const auto& operation : domain) EXPECT_EQ(names.count(operation.name), 1u) << operation.name;
  }
}

TEST_F(EngineTest, OperationsOfEveryDomainAreBuiltNotPlaceholders) {
  // Calls without side effects, one or more per domain: each returns instead of raising
  // "operation not available".
  for (const char* call : {"Lua_RegQuery('HKCU', 'Software', 'x')", "Lua_PathFileExists('x')",
                           "Lua_GetTempPath()", "Lua_IsWow64()", "Lua_UnCompress7z()"}) {
    // pcall turns a raised error into "false:" plus the message; "true:true" means the call
    // returned a value.
    EXPECT_EQ(Run(std::string("local ok, e = pcall(function() return ") + call +
                  " end) return tostring(ok) .. ':' .. tostring(ok or e)"),
              "true:true")
        << call;
  }
}

TEST_F(EngineTest, LibrariesAndTypesAreGlobalsAndRequirable) {
  // Each must be a global table that require hands back unchanged, so it is registered as already
  // loaded; package.preload stays empty and GLibTab starts as an empty table.
  for (const char* name : {"package", "coroutine", "table", "io", "os", "string", "bit32", "math",
                           "debug", "AString", "WString", "RawBuffer", "DllManager"}) {
    EXPECT_EQ(Run(std::string("return type(") + name + ") == 'table' and require('" + name +
                  "') == " + name),
              "true")
        << name;
  }
  EXPECT_EQ(Run("return require('_G') == _G"), "true");
  EXPECT_EQ(Run("return next(package.preload)"), "nil");
  EXPECT_EQ(Run("return type(GLibTab) .. tostring(next(GLibTab))"), "tablenil");
}

TEST_F(EngineTest, LogoutWritesTheDebugOutputAndTheInstallLog) {
  const std::string log_path = "C:\\Logs\\Install.log";
  // The install logger is set up first so Lua_Logout has a log to write to as well as the debug
  // output.
  rjbase::CRJBaseLog::Instance().InitLogger(log_path);
  EXPECT_EQ(Run("Lua_Logout('hello from the script') return 1"), "1");
  EXPECT_THAT(read_file(machine_.root() / "debug.log"), HasSubstr("hello from the script"));
  bool found = false;
  // The log's file name is not fixed, so every file in the folder is read; each must hold the
  // message and at least one the function tag.
  for (const auto& entry : std::filesystem::directory_iterator(machine_.host("C:\\Logs"))) {
    found = found || read_file(entry.path()).find("[kntscriptengine Lua_Logout: ") != std::string::npos;
    EXPECT_THAT(read_file(entry.path()), HasSubstr("] log:hello from the script"));
  }
  EXPECT_TRUE(found);
}

TEST_F(EngineTest, DoResLuaRunsAResourceChunkInTheSharedState) {
  // The second chunk reads the global the first one set, so both must run in the same lua_State
  // and in this order.
  platform::resources::set_table_for_testing(
      {{"LUA", "FIRST.LUAC", "shared = 41"}, {"LUA", "SECOND.LUAC", "shared = shared + 1"}});
  EXPECT_TRUE(engine_.DoResLua("LUA", "FIRST.LUAC"));
  EXPECT_TRUE(engine_.DoResLua("LUA", "SECOND.LUAC"));
  EXPECT_EQ(Run("return shared"), "42");
}

TEST_F(EngineTest, DoResLuaFailuresAreReportedOnTheDebugOutputWithoutADialog) {
  // The cases are a missing resource, an empty one, a precompiled header the engine rejects as a
  // version mismatch, and text that does not parse; each must be reported on debug.log and none
  // may open a dialog.
  platform::resources::set_table_for_testing(
      {{"LUA", "EMPTY.LUAC", ""}, {"LUA", "OLD.LUAC", std::string("\x1bLua\x51\0\1\4\x08\4\x08\0\x19\x93\r\n\x1a\n", 18)},
       {"LUA", "BROKEN.LUAC", "this is not lua"}});
  EXPECT_FALSE(engine_.DoResLua("LUA", "NOPE.LUAC"));
  EXPECT_FALSE(engine_.DoResLua("LUA", "EMPTY.LUAC"));
  EXPECT_FALSE(engine_.DoResLua("LUA", "OLD.LUAC"));
  EXPECT_FALSE(engine_.DoResLua("LUA", "BROKEN.LUAC"));
  const std::string debug = read_file(machine_.root() / "debug.log");
  EXPECT_THAT(debug, HasSubstr("LoadResource failed. Type : LUA ID : NOPE.LUAC"));
  EXPECT_THAT(debug, HasSubstr("ResSize == 0"));
  EXPECT_THAT(debug, HasSubstr("version mismatch in precompiled chunk"));
  EXPECT_THAT(debug, HasSubstr("luaL_loadbuffer failed!"));
  EXPECT_EQ(dialogs_log(), "");
}

TEST_F(EngineTest, PCallWithTracebackLeavesTheResultsWhereTheFunctionWas) {
  lua_State* L = engine_.state_;
  ASSERT_EQ(luaL_dostring(L, "function pair(a) return a, a * 2 end"), LUA_OK);
  lua_pushliteral(L, "below");
  lua_getglobal(L, "pair");
  lua_pushinteger(L, 21);
  // One argument and two results: the results take the place of the function and its argument,
  // 'below' stays at index 1, and nothing else pushed by the call remains.
  ASSERT_EQ(LuaPCallWithTraceback(L, 1, 2), LUA_OK);
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_STREQ(lua_tostring(L, 1), "below");
  EXPECT_EQ(lua_tointeger(L, 2), 21);
  EXPECT_EQ(lua_tointeger(L, 3), 42);
  lua_settop(L, 0);
}

// record_stack fills it while the chunk is still running, so the captured stack includes the C
// function itself.
std::string g_stack;

int record_stack(lua_State* L) {
  g_stack.clear();
  BuildLuaCallStack(L, 0, g_stack);
  return 0;
}

TEST_F(EngineTest, CallStackLinesNameEveryLevel) {
  lua_State* L = engine_.state_;
  lua_register(L, "stack_here", record_stack);
  const std::string chunk = "local function inner()\n stack_here()\nend\ninner()";
  ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test"), LUA_OK);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_EQ(g_stack,
            "      <call stack>\n"
            "-> | stack_here() : line -1 [=[C] : line -1]\n"
            "--  | inner() : line 2 [=test : line 1]\n"
            "--  | unknown : line 4 [=test : line 0]\n");
  std::string outer;
  // A negative level yields an empty string.
  BuildLuaCallStack(L, -1, outer);
  EXPECT_EQ(outer, "");
}

// The fatal path runs in a child of the test (the dialog ends the process), sharing its machine.
class FatalErrorTest : public EngineTest {
 protected:
  // The fast style forks and runs the statement in the child directly, so the child reuses the
  // machine and engine already set up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(FatalErrorTest, AScriptErrorShowsTheMessageAndCallStackAndExitsWithZero) {
  rjbase::CRJBaseLog::Instance().InitLogger("C:\\Logs\\Install.log");
  const std::string chunk = "local function KNTSE_OnInstall()\n error('payload missing')\nend\nKNTSE_OnInstall()\n";
  // The fatal path shows the dialog and the process exits with code 0.
  EXPECT_EXIT(engine_.RunChunk(chunk.data(), chunk.size(), "INSTSCRIPT.LUAC"),
              ::testing::ExitedWithCode(0), "");
  const std::string dialogs = dialogs_log();
  EXPECT_THAT(dialogs, HasSubstr(":-( 杯具，脚本执行时发生错误"));
  EXPECT_THAT(dialogs, HasSubstr("[string \"INSTSCRIPT.LUAC\"]:2: payload missing"));
  EXPECT_THAT(dialogs, HasSubstr("      <call stack>"));
  EXPECT_THAT(dialogs, HasSubstr("-> | unknown : line -1 [=[C] : line -1]"));
  EXPECT_THAT(dialogs, HasSubstr("--  | error() : line -1 [=[C] : line -1]"));
  EXPECT_THAT(dialogs, HasSubstr("--  | KNTSE_OnInstall() : line 2 [INSTSCRIPT.LUAC : line 1]"));
  EXPECT_THAT(dialogs, HasSubstr("--  | unknown : line 4 [INSTSCRIPT.LUAC : line 0]"));
  EXPECT_THAT(dialogs, HasSubstr("请向我们反馈以上错误信息，以便我们改善产品质量！"));
  EXPECT_THAT(dialogs, HasSubstr("0x00000010 MB_OK MB_ICONERROR"));
  std::string logged;
  // The error text and the call stack also reach the install log, whatever its file name.
  for (const auto& entry : std::filesystem::directory_iterator(machine_.host("C:\\Logs"))) {
    logged += read_file(entry.path());
  }
  EXPECT_THAT(logged, HasSubstr("payload missing"));
  EXPECT_THAT(logged, HasSubstr("--  | KNTSE_OnInstall() : line 2"));
}

TEST_F(FatalErrorTest, AnErrorValueThatIsNoTextShowsNull) {
  const std::string chunk = "error({})";
  // A table as the error value has no text, so the message prints as (null).
  EXPECT_EXIT(engine_.RunChunk(chunk.data(), chunk.size(), "T"), ::testing::ExitedWithCode(0), "");
  EXPECT_THAT(dialogs_log(), HasSubstr("text: (null)\n"));
}

TEST_F(FatalErrorTest, ANativeCallWithATableEndsThroughTheDialog) {
  // Passing a table to a native function fetched through GLibTab is an unknown argument type and
  // takes the same fatal path.
  const std::string chunk = "GLibTab.kernel32:Get('Sleep')({})";
  EXPECT_EXIT(engine_.RunChunk(chunk.data(), chunk.size(), "T"), ::testing::ExitedWithCode(0), "");
  EXPECT_THAT(dialogs_log(), HasSubstr("unknow argument type"));
}

}  // namespace
}  // namespace kntsetup::test
