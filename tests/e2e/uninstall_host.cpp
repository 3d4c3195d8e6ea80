// The uninstaller's script host, as the uninstall tests need it: the product's uninstaller (outside
// this system) runs the configuration chunk Uninst.dar0 and then the uninstall script Uninst.dar1
// in one script state with the installer's script operations, sets its optional globals and
// fires the uninstall events.
//
//   uninstall_host <install folder> [--feedback] [<Lua statement>...]
//
// The statements run after both chunks and before the events (they set RestoreAiToolConfig,
// ClearUserData, ReasonID, tbSuggest, tbContact, global_install_path, ...). The events are
// KNTSE_BeforeInit, KNTSE_OnUninstall, KNTSE_FeedBack (with --feedback) and KNTSE_AfterUnintall.
// Exit codes: 0 when every event ran, 2 for a bad command line or a chunk that cannot be read,
// 3 for a script error (the message and call stack on standard error).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kntscriptengine/kntscriptengine.h"
#include "platform/env.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace {

int traceback(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  luaL_traceback(L, L, message ? message : "(error object is not a string)", 1);
  return 1;
}

// Runs the function on the top of the stack; false (message on standard error) when it fails.
bool protected_call(lua_State* L, const std::string& what) {
  lua_pushcfunction(L, traceback);
  lua_insert(L, -2);
  const int status = lua_pcall(L, 0, 0, -2);
  if (status != LUA_OK) std::fprintf(stderr, "%s: %s\n", what.c_str(), lua_tostring(L, -1));
  lua_settop(L, 0);
  return status == LUA_OK;
}

bool read_chunk(const std::string& windows_path, std::string& bytes) {
  auto host = platform::to_host(windows_path);
  if (!host) return false;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !bytes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: uninstall_host <install folder> [--feedback] [statement...]\n");
    return 2;
  }
  platform::registry::set_process_is_32bit(true);  // the uninstaller is a 32-bit program
  auto machine = platform::Machine::current();
  if (!machine || !platform::env::seed_from_machine(**machine)) return 2;

  const std::string folder = argv[1];
  bool feedback = false;
  std::vector<std::string> statements;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--feedback") {
      feedback = true;
    } else {
      statements.push_back(word);
    }
  }

  kntsetup::KNTScriptEngine engine;
  lua_State* L = engine.state_;
  if (!L) return 2;
  for (const char* name : {"Uninst.dar0", "Uninst.dar1"}) {
    std::string chunk;
    if (!read_chunk(folder + "\\" + name, chunk)) {
      std::fprintf(stderr, "cannot read %s\\%s\n", folder.c_str(), name);
      return 2;
    }
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name) != LUA_OK) {
      std::fprintf(stderr, "%s: %s\n", name, lua_tostring(L, -1));
      return 2;
    }
    if (!protected_call(L, name)) return 3;
  }
  for (const auto& statement : statements) {
    if (luaL_loadstring(L, statement.c_str()) != LUA_OK) {
      std::fprintf(stderr, "%s: %s\n", statement.c_str(), lua_tostring(L, -1));
      return 2;
    }
    if (!protected_call(L, statement)) return 3;
  }
  std::vector<const char*> events = {"KNTSE_BeforeInit", "KNTSE_OnUninstall"};
  if (feedback) events.push_back("KNTSE_FeedBack");
  events.push_back("KNTSE_AfterUnintall");
  for (const char* event : events) {
    lua_getglobal(L, event);
    if (!lua_isfunction(L, -1)) {
      std::fprintf(stderr, "the uninstall script has no %s\n", event);
      return 3;
    }
    if (!protected_call(L, event)) return 3;
  }
  return 0;
}
