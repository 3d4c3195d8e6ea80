// Script operations: registry and COM registration.
//
// The installer is a 32-bit program, so every key is seen through the 32-bit view of the
// registry (HKLM\SOFTWARE is HKLM\SOFTWARE\WOW6432Node). Keys are opened for reading and writing
// at once (0x2001F), also to read them: a key the process may not write (HKLM without
// elevation) cannot be opened at all. Registry failures are never script errors: a query gives
// nil, an add or a delete gives true whatever happened.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kntscriptengine/script_operations.h"
#include "operation_arguments.h"
#include "ops_files_common.h"
#include "platform/errors.h"
#include "platform/native_modules.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kntsetup::script {
namespace {

namespace reg = platform::registry;
constexpr reg::View kView = reg::View::Wow32;

// The root key names the scripts use, compared case-sensitively; any other text names no key.
std::optional<reg::Root> RegRootFromName(std::string_view text) {
  if (text == "HKCR") return reg::Root::ClassesRoot;
  if (text == "HKCU") return reg::Root::CurrentUser;
  if (text == "HKLM") return reg::Root::LocalMachine;
  if (text == "HKU") return reg::Root::Users;
  if (text == "HKCC") return reg::Root::CurrentConfig;
  return std::nullopt;
}

// RegOpenKeyEx with 0x2001F: the key exists and this process may write it. The error is the
// one Windows gives (6 for no root, 2 for a missing key, 5 for no write access).
uint32_t open_key(const std::optional<reg::Root>& root, const std::string& subkey) {
  if (!root) return platform::win32::kInvalidHandle;
  const reg::KeyPath key{.root = *root, .subkey = subkey};
  if (auto writable = reg::check_write_access(key, kView); !writable) return writable.code();
  auto exists = reg::key_exists(key, kView);
  if (!exists) return exists.code();
  return *exists ? 0 : platform::win32::kFileNotFound;
}

// REG_SZ data as RegQueryValueEx fills a buffer of size/2 characters: cut at the first
// terminator, or whole when it has none.
std::string stored_text(const std::string& data) {
  std::u16string units = platform::text::le_bytes_to_utf16(data.substr(0, data.size() / 2 * 2));
  if (const size_t end = units.find(u'\0'); end != std::u16string::npos) units.resize(end);
  return platform::text::utf16_to_utf8(units);
}

// A queried value as the script sees it: REG_SZ and REG_EXPAND_SZ (unexpanded) as text, REG_DWORD
// as an unsigned number, anything else (or no value) nil.
void push_queried(lua_State* L, const platform::Result<reg::Value>& value) {
  if (value && (value->type == reg::Type::Sz || value->type == reg::Type::ExpandSz)) {
    push_text(L, stored_text(value->data));
    return;
  }
  if (value && value->type == reg::Type::Dword) {
    if (auto dword = value->as_dword()) {
      lua_pushnumber(L, static_cast<lua_Number>(*dword));
      return;
    }
  }
  lua_pushnil(L);
}

// Lua_RegQuery(root, subKey, valueName): the value, or nil when the key does not open.
int Lua_RegQuery(lua_State* L) {
  const std::optional<reg::Root> root = RegRootFromName(text_argument(L, 1));
  const std::string subkey = text_argument(L, 2);
  const std::string name = text_argument(L, 3);
  if (open_key(root, subkey) != 0) {
    lua_pushnil(L);
    return 1;
  }
  push_queried(L, reg::query_value({.root = *root, .subkey = subkey}, name, kView));
  return 1;
}

// One hexadecimal digit's value, or nothing.
std::optional<uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// REG_BINARY data from hexadecimal text, two digits a byte from the start: "0A1b" is 0A 1B and
// "ABC" is AB 0C (an odd last digit is a byte of its own). A pair is read as far as it holds
// digits, so a pair that starts with something else gives 0.
std::string hex_bytes(std::string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size(); at += 2) {
    uint8_t byte = 0;
    for (size_t i = at; i < at + 2 && i < text.size(); ++i) {
      const std::optional<uint8_t> digit = hex_digit(text[i]);
      if (!digit) break;
      byte = static_cast<uint8_t>(byte * 16 + *digit);
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// The value Lua_RegAdd writes for `type_name`, or nothing for a type it does not write.
std::optional<reg::Value> value_to_write(lua_State* L, std::string_view type_name) {
  if (type_name == "REG_SZ") return reg::Value::string(expand_path(text_argument(L, 5)));
  if (type_name == "REG_EXPAND_SZ") {
    return reg::Value::string(text_argument(L, 5), reg::Type::ExpandSz);
  }
  if (type_name == "REG_DWORD") {
    return reg::Value::dword(static_cast<uint32_t>(integer_argument(L, 5)));
  }
  if (type_name == "REG_BINARY") return reg::Value::binary(hex_bytes(text_argument(L, 5)));
  return std::nullopt;
}

// Lua_RegAdd(root, subKey, valueName, typeName, data, overwrite): creates the key when needed and
// writes the value, unless `overwrite` is false and the value exists. Always true.
int Lua_RegAdd(lua_State* L) {
  const std::optional<reg::Root> root = RegRootFromName(text_argument(L, 1));
  const std::string name = text_argument(L, 3);
  const bool overwrite = flag_argument(L, 6);
  if (!root) return push_boolean(L, true);
  const reg::KeyPath key{.root = *root, .subkey = text_argument(L, 2)};
  if (!reg::create_key(key, kView)) return push_boolean(L, true);
  if (!overwrite && reg::query_value(key, name, kView).code() != platform::win32::kFileNotFound) {
    return push_boolean(L, true);
  }
  if (std::optional<reg::Value> value = value_to_write(L, text_argument(L, 4))) {
    (void)reg::set_value(key, name, *value, kView);  // a script reads the value back to check
  }
  return push_boolean(L, true);
}

// The two-argument form: the key with everything below it. A root key itself is never deleted.
void delete_key_tree(const std::string& root_text, const std::string& subkey) {
  const std::optional<reg::Root> root = RegRootFromName(root_text);
  if (const uint32_t error = open_key(root, ""); error != 0) {
    debug_trace(fmt::format("OpenKey {} failed, errcode: {}\r\n", root_text, error));
    return;
  }
  // An empty sub-key would name the root itself, and its recursive delete would empty the
  // whole root: refused as access denied.
  const uint32_t error = subkey.empty()
                             ? platform::win32::kAccessDenied
                             : reg::delete_tree({.root = *root, .subkey = subkey}, kView).code();
  if (error != 0) debug_trace(fmt::format("DeleteSubKey {} failed, errcode: {}", subkey, error));
}

// Lua_RegDel(root, subKey): deletes the key tree. Lua_RegDel(root, subKey, valueName), or any
// other count: deletes one value (the default value when the name is missing). Always true.
int Lua_RegDel(lua_State* L) {
  const std::string root_text = text_argument(L, 1);
  const std::string subkey = text_argument(L, 2);
  if (lua_gettop(L) == 2) {
    delete_key_tree(root_text, subkey);
    return push_boolean(L, true);
  }
  const std::optional<reg::Root> root = RegRootFromName(root_text);
  if (open_key(root, subkey) == 0) {
    const std::string name = text_argument(L, 3);
    (void)reg::delete_value({.root = *root, .subkey = subkey}, name, kView);
    debug_trace(fmt::format("Delete Value {}, {}, {}", root_text, subkey, name));
  }
  return push_boolean(L, true);
}

// Lua_RegSvr32(dllPath, register): loads the DLL into this process and calls its
// DllRegisterServer (or DllUnregisterServer); true when the call returned a success HRESULT.
int Lua_RegSvr32(lua_State* L) {
  const std::string path = expanded_argument(L, 1);
  const bool do_register = flag_argument(L, 2);
  if (!path_exists(path)) {
    trace_missing("Lua_RegSvr32", path);
    return push_boolean(L, false);
  }
  auto module = platform::native::load_library(path);
  if (!module) {
    KNT_OPERATION_FAILURE(
        fmt::format("Fun:{}, Description: LoadLibrary {} Failed!\r\n", "Lua_RegSvr32", path),
        module.code());
    return push_boolean(L, false);
  }
  bool registered = false;
  auto entry = platform::native::get_proc_address(
      *module, do_register ? "DllRegisterServer" : "DllUnregisterServer");
  if (entry) {
    const auto hresult = static_cast<int32_t>(platform::native::call(*entry, {}, false).value);
    registered = hresult >= 0;
  }
  (void)platform::native::free_library(*module);
  return push_boolean(L, registered);
}

// Lua_RegistDll(dllPath, switches): starts "regsvr32 <switches> <path>" without waiting; true
// when it started. The switches are split into words by the Windows rules and the path is one
// word of its own, so nothing in either can change what else the command line says.
int Lua_RegistDll(lua_State* L) {
  const std::string path = expanded_argument(L, 1);
  const std::string switches = text_argument(L, 2);
  if (!path_exists(path)) {
    trace_missing("Lua_RegistDll", path);
    return push_boolean(L, false);
  }
  std::vector<std::string> words = platform::process::split_command_line("regsvr32 " + switches);
  words.push_back(path);
  auto child = platform::process::start(
      {.command_line = platform::process::join_command_line(words)});
  if (!child) {
    debug_trace(fmt::format("reg failed!!! {}", child.code()));
    return push_boolean(L, false);
  }
  return push_boolean(L, true);  // regsvr32 goes on by itself; the facility reaps it
}

const std::array kOperations = {
    ScriptOperation{"Lua_RegSvr32", Lua_RegSvr32}, ScriptOperation{"Lua_RegistDll", Lua_RegistDll},
    ScriptOperation{"Lua_RegQuery", Lua_RegQuery}, ScriptOperation{"Lua_RegAdd", Lua_RegAdd},
    ScriptOperation{"Lua_RegDel", Lua_RegDel},
};

}  // namespace

std::span<const ScriptOperation> registry_operations() { return kOperations; }

}  // namespace kntsetup::script
