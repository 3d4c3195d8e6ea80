// The product's main program as the scripts start it: after a silent install with the start
// marker, after an update without the completion view, and for the uninstall clean-up.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "script_fixture.h"

namespace kntsetup::scripts::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProductProgramTest : public ScriptFixture {
 protected:
  // The calls Corvanta.exe recorded once `count` have arrived (programs started without a wait
  // record theirs a moment later); gives up after a minute.
  std::vector<std::string> product_calls(std::size_t count) {
    std::vector<std::string> seen;
    for (int attempt = 0; attempt < 600; ++attempt) {
      seen = calls("Corvanta.exe");
      if (seen.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  }
};

TEST_F(ProductProgramTest, ASilentInstallWithTheStartMarkerStartsTheProduct) {
  set_program("Setup@st.exe");
  load_install_script();
  install();
  EXPECT_THAT(product_calls(1), ElementsAre("start(\"install_codex\")"));
}

TEST_F(ProductProgramTest, TheMarkerForNoStartLeavesTheProductAlone) {
  set_program("Setup@stt.exe");
  load_install_script();
  install();
  EXPECT_THAT(calls("Corvanta.exe"), IsEmpty());
}

TEST_F(ProductProgramTest, AForcedUpdateStartsTheProductWithoutParameters) {
  load_install_script();
  set_command_line({"/ForceUpdate"});
  install();
  EXPECT_THAT(product_calls(1), ElementsAre("start()"));
}

TEST_F(ProductProgramTest, TheUninstallCleanUpCanRestoreTheToolConfigurations) {
  load_install_script();
  install();
  const std::string folder = global_text("global_install_path");
  KNTScriptEngine host;
  for (const char* file : {"\\Uninst.dar0", "\\Uninst.dar1"}) {
    const std::string chunk = read_bytes(this->host(folder + file));
    ASSERT_TRUE(host.RunChunk(chunk.data(), chunk.size(), file + 1));
  }
  lua_State* L = host.state_;
  ASSERT_EQ(luaL_dostring(L, "RestoreAiToolConfig = true"), LUA_OK);
  for (const char* event : {"KNTSE_BeforeInit", "KNTSE_OnUninstall"}) {
    lua_getglobal(L, event);
    ASSERT_EQ(LuaPCallWithTraceback(L, 0, 0), LUA_OK) << event;
  }
  EXPECT_THAT(calls("Corvanta.exe"),
              Contains("uninstall(\"--uninstall\", \"--restore-ai-tool-configs\")"));
}

}  // namespace
}  // namespace kntsetup::scripts::test
