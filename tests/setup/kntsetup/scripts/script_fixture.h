// The installer's compiled scripts in a script host of the test's own, on a scratch machine: the
// program's name and command line as the scripts read them, the events fired one at a time as
// the install manager fires them, and readers for what the events left in the machine. Sleeps of
// the scripts go to a fake clock.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kntscriptengine/kntscriptengine.h"
#include "platform/call_record.h"
#include "platform/clock.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "support/fake_clock.h"
#include "support/lua_chunk.h"
#include "support/scratch_machine.h"

namespace kntsetup::scripts::test {

namespace reg = platform::registry;

inline constexpr const char* kDownloads = "C:\\Users\\User\\Downloads\\";
inline constexpr const char* kProductKey = "SOFTWARE\\Corvanta";
inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of one of the test program's resources.
inline std::string resource_bytes(const char* type, const char* name) {
  auto bytes = platform::resources::find(type, name);
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A Lua string literal of `text`.
inline std::string lua_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

class ScriptFixture : public ::testing::Test {
 protected:
  explicit ScriptFixture(const nlohmann::json& settings = nlohmann::json::object())
      : machine_(settings) {
    reg::set_process_is_32bit(true);
    previous_clock_ = platform::set_clock(clock_);
    set_program("Setup.exe");
  }
  ~ScriptFixture() override {
    platform::program::set_program_path("");
    platform::set_clock(previous_clock_);
    reg::set_process_is_32bit(false);
  }

  // The installer runs as `file_name` from the user's Downloads folder.
  void set_program(const std::string& file_name) {
    platform::program::set_program_path(std::string(kDownloads) + file_name);
  }

  // Runs a chunk in the host's state; its first result as text, or "error: ...".
  std::string Run(const std::string& code) {
    return knt::test::run_lua_chunk(engine_.state_, code);
  }

  // The command line as the script reads it (the program's own word first). The process's own
  // command line belongs to the test runner, so the test gives the script its words.
  void set_command_line(const std::vector<std::string>& words) {
    std::string table = "{" + lua_quote(std::string(kDownloads) + "Setup.exe");
    for (const auto& word : words) table += ", " + lua_quote(word);
    ASSERT_EQ(Run("Lua_GetCommandLineArgv = function() return " + table + "} end return 1"), "1");
  }

  // GLOBAL_VAR, then `configure` (changes to the configuration), then the install script.
  void load_install_script(const std::string& configure = "") {
    ASSERT_TRUE(engine_.DoResLua("LUA", "GLOBAL_VAR.LUAC"));
    if (!configure.empty()) {
      ASSERT_EQ(Run(configure + " return 1"), "1");
    }
    ASSERT_TRUE(engine_.DoResLua("LUA", "INSTSCRIPT.LUAC"));
  }

  // Fires one event as the install manager does; a script error ends the process.
  void fire(const char* event) {
    lua_State* L = engine_.state_;
    lua_getglobal(L, event);
    ASSERT_TRUE(lua_isfunction(L, -1)) << event;
    ASSERT_EQ(LuaPCallWithTraceback(L, 0, 0), LUA_OK) << event;
  }

  // The whole install as the silent run drives it: start-up, then the folder the run chose.
  void install() {
    fire("KNTSE_BeforeInit");
    ASSERT_EQ(Run("global_ss_install = true InstallPath = global_install_path return 1"), "1");
    fire("KNTSE_BeforeInstall");
    fire("KNTSE_OnInstall");
    fire("KNTSE_BeforeComplete");
    fire("KNTSE_AfterComplete");
  }

  std::string global_text(const char* name) { return Run(std::string("return ") + name); }

  std::string expand(const std::string& text) {
    return Run("return Lua_ExpandEnv(" + lua_quote(text) + ")");
  }

  std::filesystem::path host(const std::string& windows_path) { return machine_.host(windows_path); }
  bool exists(const std::string& windows_path) { return std::filesystem::exists(host(windows_path)); }

  // A registry value as the 32-bit installer sees it.
  std::optional<reg::Value> value(reg::Root root, const std::string& key, const std::string& name) {
    auto found = reg::query_value({root, key}, name, reg::View::Wow32);
    if (!found) return std::nullopt;
    return *found;
  }
  std::optional<std::string> text_value(reg::Root root, const std::string& key,
                                        const std::string& name) {
    auto found = value(root, key, name);
    if (!found || !found->as_string()) return std::nullopt;
    return *found->as_string();
  }
  std::optional<uint32_t> dword_value(reg::Root root, const std::string& key,
                                      const std::string& name) {
    auto found = value(root, key, name);
    if (!found || !found->as_dword()) return std::nullopt;
    return *found->as_dword();
  }
  void set_value(reg::Root root, const std::string& key, const std::string& name,
                 const reg::Value& data) {
    ASSERT_TRUE(reg::create_key({root, key}, reg::View::Wow32));
    ASSERT_TRUE(reg::set_value({root, key}, name, data, reg::View::Wow32));
  }
  bool key_exists(reg::Root root, const std::string& key) {
    auto found = reg::key_exists({root, key}, reg::View::Wow32);
    return found && *found;
  }

  // The calls a stand-in recorded, "function(arguments)" each, oldest first.
  std::vector<std::string> calls(const std::string& standin) {
    std::vector<std::string> out;
    auto listed = platform::calls::list({.standin = standin});
    if (!listed) return out;
    for (const auto& call : *listed) out.push_back(platform::calls::format(call));
    return out;
  }

  std::string debug_log() { return read_bytes(machine_.root() / "debug.log"); }
  std::string dialogs_log() { return read_bytes(machine_.root() / "dialogs.log"); }

  std::shared_ptr<knt::test::FakeClock> clock_ = std::make_shared<knt::test::FakeClock>();
  std::shared_ptr<platform::Clock> previous_clock_;
  knt::test::ScratchMachine machine_;
  KNTScriptEngine engine_;
};

}  // namespace kntsetup::scripts::test
