// The machine's registry, kept in machine.db. Data is in Windows byte layout (UTF-16LE strings
// with their terminator, little-endian numbers); key and value names compare without case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_bitness.h"
#include "platform/result.h"

namespace platform::registry {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

enum class Type : uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

// Which view of HKLM\SOFTWARE a call sees. Default is the process's bitness (see
// set_process_is_32bit): a 32-bit program sees HKLM\SOFTWARE\WOW6432Node as HKLM\SOFTWARE.
enum class View { Default, Native64, Wow32 };

// A value exactly as Windows stores it.
struct Value {
  Type type = Type::None;
  std::string data;  // raw bytes

  static Value string(std::string_view utf8, Type type = Type::Sz);  // Sz or ExpandSz
  static Value dword(uint32_t v);
  static Value qword(uint64_t v);
  // Each item and then the list end with a terminator. Empty items are left out: for every
  // reader an empty item ends the list (code that needs them, such as pending renames, builds
  // the bytes itself).
  static Value multi_string(const std::vector<std::string>& items);
  static Value binary(std::string_view bytes);

  // Decoders; a value of another type or a short buffer is an Error (13).
  Result<std::string> as_string() const;  // Sz, ExpandSz (without the terminator)
  Result<uint32_t> as_dword() const;
  Result<uint64_t> as_qword() const;
  Result<std::vector<std::string>> as_multi_string() const;  // up to the first empty item
};

struct KeyPath {
  Root root = Root::LocalMachine;
  std::string subkey;  // without leading or trailing '\'; "" is the root itself
};

// "HKLM\SOFTWARE\X", "HKEY_LOCAL_MACHINE\SOFTWARE\X", "HKCU", ... An unknown root or an empty
// component ("A\\B") is an Error (kBadKey 1010 / kInvalidParameter 87).
Result<KeyPath> parse_key_path(std::string_view text);
std::string root_name(Root root);  // "HKEY_LOCAL_MACHINE"
std::string root_short_name(Root root);  // "HKLM"
std::string type_name(Type type);  // "REG_SZ"
std::optional<Type> parse_type_name(std::string_view name);

// The key path a call with `view` really touches (HKLM\SOFTWARE\X -> HKLM\SOFTWARE\WOW6432Node\X
// in the 32-bit view).
KeyPath resolve_view(const KeyPath& key, View view);

// Every call opens the current machine's machine.db (WAL, busy time-out, bound parameters only)
// and is atomic; two processes may call at once. Writes under HKLM are refused with 5 when the
// machine is not elevated.
struct KeyCreated {
  bool created = false;  // false: it existed already
};
Result<KeyCreated> create_key(const KeyPath& key, View view = View::Default);
Result<bool> key_exists(const KeyPath& key, View view = View::Default);
// Whether this process may write the key, which opening it with KEY_SET_VALUE or
// KEY_CREATE_SUB_KEY asks (RegOpenKeyEx with 0x2001F, also for reading): 5 under HKLM when the
// machine is not elevated. The key need not exist.
Status check_write_access(const KeyPath& key, View view = View::Default);
// 2 when the key or the value does not exist.
Result<Value> query_value(const KeyPath& key, std::string_view name, View view = View::Default);
// The key must exist (2 otherwise), as with RegSetValueEx on an open key. "" is the default value.
Status set_value(const KeyPath& key, std::string_view name, const Value& value,
                 View view = View::Default);
Status delete_value(const KeyPath& key, std::string_view name, View view = View::Default);
// Fails with 5 when the key has subkeys, as RegDeleteKey does; 2 when missing.
Status delete_key(const KeyPath& key, View view = View::Default);
// The key, its subkeys and values; deleting the root key itself is refused with 5.
Status delete_tree(const KeyPath& key, View view = View::Default);
// Names in creation order, as the key keeps their spelling.
Result<std::vector<std::string>> subkeys(const KeyPath& key, View view = View::Default);
struct NamedValue {
  std::string name;
  Value value;
};
Result<std::vector<NamedValue>> values(const KeyPath& key, View view = View::Default);

}  // namespace platform::registry
