// pqstat.dll stand-in called from a script, through GLibTab and native-call closures, the way the
// install script's InstallReport calls it: numbers, texts, nil and true all arrive as recorded.
#include <gtest/gtest.h>

#include "kntscriptengine/kntscriptengine.h"
#include "platform/call_record.h"
#include "support/lua_chunk.h"
#include "support/standin_harness.h"

namespace {

// The script repeats this path literally, and both must name the same file, because GLibTab is
// indexed by the path the library was placed at.
constexpr const char* kDllPath = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\pqstat.dll";

// Runs `code` and gives its first result by tostring, or "error: <message>".
std::string run(lua_State* L, const std::string& code) { return knt::test::run_lua_chunk(L, code); }

// A single script run drives nine exports. The checks afterwards read the call record, so they see
// what crossed the native-call boundary, not what the script meant to send.
TEST(PqstatFromScript, TheInstallReportSequenceArrivesAsTheScriptPassedIt) {
  knt::test::ScratchMachine machine;
  knt::test::place_file(machine, KNT_PQSTAT_DLL, kDllPath);
  kntsetup::KNTScriptEngine engine;
  // With a null state every Lua call below would fail, so the test stops here.
  ASSERT_NE(engine.state_, nullptr);

  // The second argument to Get names the result type. "bool" turns stat_init's 1 into true, and
  // "int" keeps stat_http_post's 1 a number, so the chunk returns "true 1".
  const std::string result = run(engine.state_, R"lua(
    local path = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\pqstat.dll"
    local stat = GLibTab[path]
    assert(stat, "LoadLibrary " .. path .. " failed")
    stat:Get("stat_unionid")(29501)
    stat:Get("stat_appid")(50)
    stat:Get("stat_level")(2)
    stat:Get("stat_version_ex")(1, 0, 0, 36)
    stat:Get("stat_install_addr")("stat.corvanta.com", tonumber("8100"))
    local ok = stat:Get("stat_init", "bool")()
    stat:Get("stat_install", "int")(1)
    local sent = stat:Get("stat_http_post", "int")("http://stat.corvanta.com/api/InstallStat", nil, 0, true)
    stat:Get("stat_close")(50)
    stat:UnLoad()
    GLibTab[path] = nil
    return tostring(ok) .. " " .. tostring(sent)
  )lua");
  EXPECT_EQ(result, "true 1");

  // In the expected list, nil arrives as null, true as 1, and tonumber("8100") as the plain number
  // 8100.
  auto calls = platform::calls::list({.standin = "pqstat.dll"});
  ASSERT_TRUE(calls.ok());
  std::vector<std::string> shown;
  for (const auto& call : *calls) shown.push_back(platform::calls::format(call));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "stat_unionid(29501)", "stat_appid(50)", "stat_level(2)",
                       "stat_version_ex(1, 0, 0, 36)",
                       "stat_install_addr(\"stat.corvanta.com\", 8100)", "stat_init()",
                       "stat_install(1)",
                       "stat_http_post(\"http://stat.corvanta.com/api/InstallStat\", null, 0, 1)",
                       "stat_close(50)"}));
}

}  // namespace
