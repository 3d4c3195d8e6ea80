// platformctl reg: query, add, delete and export keys and values of the machine's registry.
// platformctl is a 64-bit tool: it sees the native view unless --32 asks for the 32-bit one.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "platform/registry.h"
#include "reg_data.h"

namespace platformctl {
namespace {

namespace reg = platform::registry;

// Continuation lines are indented to stand under "reg" after main's "usage: platformctl ".
constexpr const char* kUsage =
    "reg query KEY [NAME]            show a key (its values and subkeys) or one value\n"
    "                   reg add KEY [NAME TYPE DATA]    create a key, or set a value (\"\" names the default value)\n"
    "                   reg delete KEY [NAME]           delete a key with everything below it, or one value\n"
    "                   reg export KEY                  show a key and everything below it\n"
    "                   --32 uses the 32-bit view of HKLM\\SOFTWARE, --64 the native view (the default)\n"
    "                   TYPE and DATA: REG_SZ, REG_EXPAND_SZ text; REG_MULTI_SZ items separated by \\0;\n"
    "                   REG_DWORD, REG_QWORD decimal or 0x hex; REG_BINARY, REG_NONE hex bytes";

// After parsing, words[0] is the key and later words depend on the action; the view stays Native64
// unless --32 is given.
struct RegCall {
  std::string action;
  std::vector<std::string> words;  // after the action
  reg::View view = reg::View::Native64;
};

int usage() {
  std::fprintf(stderr, "usage: platformctl %s\n", kUsage);
  return 2;
}

int report(const platform::Error& error) { return fail(error.message); }

// At the root (empty subkey) only the root name is shown, with no trailing backslash.
std::string shown_path(const reg::KeyPath& key) {
  std::string text = reg::root_name(key.root);
  if (!key.subkey.empty()) text += '\\' + key.subkey;
  return text;
}

// A child of a root gets the bare name as subkey, so no leading backslash appears.
reg::KeyPath child_of(const reg::KeyPath& key, const std::string& name) {
  return reg::KeyPath{.root = key.root,
                      .subkey = key.subkey.empty() ? name : key.subkey + '\\' + name};
}

// A value with an empty name is shown as "(Default)".
void print_value(const reg::NamedValue& named) {
  std::printf("    %s    %s    %s\n", named.name.empty() ? "(Default)" : named.name.c_str(),
              reg::type_name(named.value.type).c_str(),
              format_value_data(named.value).c_str());
}

// Prints a key's values; with `recurse` its subkeys follow with their own values, else their
// paths only. `key` is a real path (the view already applied).
int print_key(const reg::KeyPath& key, bool recurse) {
  // Native64 is passed because callers have already applied the chosen view through resolve_view.
  // Values and subkeys are both read before the header, so a read failure prints nothing of this
  // key, though keys printed earlier in a recursion stay printed.
  auto values = reg::values(key, reg::View::Native64);
  if (!values) return report(values.error());
  auto children = reg::subkeys(key, reg::View::Native64);
  if (!children) return report(children.error());
  std::printf("%s\n", shown_path(key).c_str());
  for (const reg::NamedValue& named : *values) print_value(named);
  for (const std::string& name : *children) {
    std::printf("\n");
    if (!recurse) {
      std::printf("%s\n", shown_path(child_of(key, name)).c_str());
    } else if (int rc = print_key(child_of(key, name), true); rc != 0) {
      return rc;
    }
  }
  return 0;
}

int run_query(const RegCall& call, const reg::KeyPath& key) {
  // One word shows the whole key, two show one value; run_reg has already rejected zero words.
  if (call.words.size() > 2) return usage();
  const reg::KeyPath real = reg::resolve_view(key, call.view);
  if (call.words.size() == 1) return print_key(real, false);
  auto value = reg::query_value(real, call.words[1], reg::View::Native64);
  if (!value) return report(value.error());
  std::printf("%s\n", shown_path(real).c_str());
  print_value(reg::NamedValue{.name = call.words[1], .value = *value});
  return 0;
}

int run_add(const RegCall& call, const reg::KeyPath& key) {
  // Only KEY alone or KEY NAME TYPE DATA is accepted; two or three words give usage.
  if (call.words.size() != 1 && call.words.size() != 4) return usage();
  platform::Result<reg::Value> value = reg::Value{};
  if (call.words.size() == 4) {
    // Type and data are parsed before the key is created, so bad input leaves the registry
    // unchanged.
    const std::optional<reg::Type> type = reg::parse_type_name(call.words[2]);
    if (!type) return fail("unknown value type '" + call.words[2] + "'", 2);
    value = parse_value_data(*type, call.words[3]);
    if (!value) return report(value.error());
  }
  // Unlike query and export, add and delete pass the unresolved key together with call.view.
  if (auto created = reg::create_key(key, call.view); !created) return report(created.error());
  if (call.words.size() == 1) return 0;
  if (auto set = reg::set_value(key, call.words[1], *value, call.view); !set) {
    return report(set.error());
  }
  return 0;
}

int run_delete(const RegCall& call, const reg::KeyPath& key) {
  if (call.words.size() > 2) return usage();
  // One word deletes the key with its whole tree; a second word deletes only that value.
  platform::Status done = call.words.size() == 1
                              ? reg::delete_tree(key, call.view)
                              : reg::delete_value(key, call.words[1], call.view);
  return done ? 0 : report(done.error());
}

int run_export(const RegCall& call, const reg::KeyPath& key) {
  if (call.words.size() != 1) return usage();
  return print_key(reg::resolve_view(key, call.view), true);
}

// View flags may stand anywhere, and the first other word is the action. For example "reg --32
// query HKLM\SOFTWARE\X Mode" gives action query, words [HKLM\SOFTWARE\X, Mode] and view Wow32;
// giving a view flag twice, even the same one, fails with exit code 2.
int run_reg(const std::vector<std::string>& args) {
  RegCall call;
  bool view_given = false;
  for (const std::string& arg : args) {
    if (arg == "--32" || arg == "--64") {
      if (view_given) return fail("give at most one of --32 and --64", 2);
      view_given = true;
      call.view = arg == "--32" ? reg::View::Wow32 : reg::View::Native64;
    } else if (call.action.empty()) {
      call.action = arg;
    } else {
      call.words.push_back(arg);
    }
  }
  if (call.words.empty()) return usage();
  // The key is parsed before the action is checked, so an unknown action with a bad key reports
  // the key error, not usage.
  auto key = reg::parse_key_path(call.words[0]);
  if (!key) return report(key.error());
  if (call.action == "query") return run_query(call, *key);
  if (call.action == "add") return run_add(call, *key);
  if (call.action == "delete") return run_delete(call, *key);
  if (call.action == "export") return run_export(call, *key);
  return usage();
}

const bool kRegistered = register_command({
    .name = "reg",
    .usage = kUsage,
    .summary = "query, add, delete and export registry keys and values",
    .examples = {"platformctl reg query 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run'",
                 "platformctl reg add 'HKCU\\Software\\Test' Mode REG_DWORD 0x1",
                 "platformctl reg export --32 'HKLM\\SOFTWARE\\Corvanta'"},
    .run = run_reg,
});

}  // namespace
}  // namespace platformctl
