#include "platform/env.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "machine/windows_layout.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::env {

namespace {

// How a seeded variable treats a value that is already there.
enum class Seeding {
  kText,          // kept when present
  kFolder,        // kept when it is an absolute Windows path; the folder is created
  kProcessFolder, // depends on the process's bitness, so always set; the folder is created
  kProcessText,   // depends on the process's bitness, so always set
};

struct SeedVariable {
  const char* name;
  std::string value;
  Seeding seeding;
};

std::vector<SeedVariable> seed_table(const MachineSettings& s) {
  const layout::WindowsFolders f = layout::windows_folders(s);
  const bool wow64 = layout::is_wow64(s);
  const std::string native_common = f.program_files_native + "\\Common Files";
  const std::string x86_common = f.program_files_x86 + "\\Common Files";
  return {
      {"SystemDrive", "C:", Seeding::kText},
      {"SystemRoot", f.windows, Seeding::kFolder},
      {"windir", f.windows, Seeding::kFolder},
      {"TEMP", f.temp, Seeding::kFolder},
      {"TMP", f.temp, Seeding::kFolder},
      {"USERPROFILE", f.profile, Seeding::kFolder},
      {"LOCALAPPDATA", f.local_app_data, Seeding::kFolder},
      {"APPDATA", f.app_data, Seeding::kFolder},
      {"ProgramData", f.program_data, Seeding::kFolder},
      {"ALLUSERSPROFILE", f.program_data, Seeding::kFolder},
      {"PUBLIC", f.public_profile, Seeding::kFolder},
      {"ProgramFiles", f.program_files, Seeding::kProcessFolder},
      {"ProgramFiles(x86)", f.program_files_x86, Seeding::kFolder},
      {"ProgramW6432", f.program_files_native, Seeding::kFolder},
      {"CommonProgramFiles", wow64 ? x86_common : native_common, Seeding::kProcessFolder},
      {"CommonProgramFiles(x86)", x86_common, Seeding::kFolder},
      {"CommonProgramW6432", native_common, Seeding::kFolder},
      {"PROCESSOR_ARCHITECTURE",
       layout::architecture_name(wow64 ? 0 : s.processor_architecture), Seeding::kProcessText},
      {"COMPUTERNAME", s.computer_name, Seeding::kText},
      {"USERNAME", s.user_name, Seeding::kText},
      {"USERDOMAIN", s.computer_name, Seeding::kText},
      {"HOMEDRIVE", "C:", Seeding::kText},
      {"HOMEPATH", f.profile.substr(2), Seeding::kText},
      {"OS", "Windows_NT", Seeding::kText},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC", Seeding::kText},
  };
}

// Whether seeding replaces the variable's present value (nullopt: the variable is missing).
bool should_set(const SeedVariable& variable, const std::optional<std::string>& present) {
  switch (variable.seeding) {
    case Seeding::kProcessFolder:
    case Seeding::kProcessText:
      return true;
    case Seeding::kFolder:
      // A host value such as TEMP=/tmp means nothing to a Windows program: replace it.
      return !present || !path::is_absolute(*present);
    case Seeding::kText:
      return !present;
  }
  return !present;
}

Status create_folder(const Machine& machine, const std::string& windows_path) {
  auto host = to_host(machine, windows_path);
  if (!host) return host.error();
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  if (ec) return error_from_errno(ec.value(), fmt::format("cannot create {}", windows_path));
  return {};
}

// A Path value as Windows reads it for a new process: REG_EXPAND_SZ expanded, REG_SZ as it is;
// nothing when the value is missing or of another type.
std::optional<std::string> search_path_value(const registry::KeyPath& key) {
  auto value = registry::query_value(key, kWindowsSearchPath);
  if (!value) return std::nullopt;
  auto text = value->as_string();
  if (!text) return std::nullopt;
  return value->type == registry::Type::ExpandSz ? expand(*text) : *text;
}

// Windows holds one variable in at most 32,767 UTF-16 characters, its terminating null included.
constexpr size_t kLongestVariable = 32767;

// Where the Path entry that begins at `start` ends: the next ';' outside double quotes (a quoted
// folder may hold a ';'), else the end of the text. A quote without a closing partner is an
// ordinary character, so a stray one costs no entry after it.
size_t entry_end(std::string_view search_path, size_t start) {
  for (size_t at = start; at < search_path.size(); ++at) {
    if (search_path[at] == ';') return at;
    if (search_path[at] == '"') {
      const size_t closing = search_path.find('"', at + 1);
      if (closing != std::string_view::npos) at = closing;
    }
  }
  return search_path.size();
}

// One debug line for the entries a Path cut leaves out, naming how many and the first of them.
void report_left_out(size_t count, std::string_view first) {
  // At most 80 bytes, ending where a character ends (an ill-formed sequence counts as one).
  constexpr size_t kShown = 80;
  size_t shown = 0;
  for (size_t next = 0; next < first.size();) {
    (void)text::decode_next(first, next);
    if (next > kShown) break;
    shown = next;
  }
  const std::string beginning = text::escape_for_log(first.substr(0, shown));
  dialogs::debug_output(fmt::format(
      "environment: the registry's Path is longer than one variable holds; {} of its entries do "
      "not fit and are left out, the first of {} characters beginning \"{}\"; the entries kept "
      "are whole",
      count, text::utf8_to_utf16(first).size(), beginning));
}

// The Path cut to what one variable holds: its entries in order, each whole, an entry that does
// not fit into the room the earlier ones left passed over (with a debug line) rather than ending
// the Path there, so that a single overlong entry never takes System32 or a folder an installer
// appended with it. A Path that fits stays as it is.
std::string within_variable_limit(const std::string& search_path) {
  if (text::utf8_to_utf16(search_path).size() < kLongestVariable) return search_path;
  std::string kept;
  bool any_kept = false;
  size_t units = 0;  // UTF-16 characters of `kept`
  size_t left_out = 0;
  std::string_view first_left_out;
  for (size_t start = 0; start <= search_path.size();) {
    const size_t stop = entry_end(search_path, start);
    const std::string_view entry = std::string_view(search_path).substr(start, stop - start);
    const size_t needed = (any_kept ? 1 : 0) + text::utf8_to_utf16(entry).size();
    if (units + needed < kLongestVariable) {
      if (any_kept) kept += ';';
      kept += entry;
      units += needed;
      any_kept = true;
    } else if (left_out++ == 0) {
      first_left_out = entry;
    }
    start = stop + 1;
  }
  report_left_out(left_out, first_left_out);
  return kept;
}

// The system Path then the user's, as Windows builds a new process's Path from the registry. A
// machine whose registry holds no system Path has the one Windows is installed with. Only the
// machine the registry facility works on is read: another one (platformctl init DIR) gets none.
std::optional<std::string> registry_search_path(const Machine& machine) {
  auto current = Machine::current();
  if (!current || (*current)->root() != machine.root()) return std::nullopt;
  // A machine without its database has an empty registry; reading it would create the database.
  std::error_code ec;
  if (!std::filesystem::exists(machine.db_path(), ec)) return expand(kDefaultSystemPath);
  std::string out = search_path_value({registry::Root::LocalMachine, std::string(kSystemEnvironmentKey)})
                        .value_or(expand(kDefaultSystemPath));
  if (auto user = search_path_value({registry::Root::CurrentUser, "Environment"}); user && !user->empty()) {
    if (!out.empty() && out.back() != ';') out += ';';
    out += *user;
  }
  return within_variable_limit(out);
}

}  // namespace

Status seed_from_machine(const Machine& machine) {
  for (const auto& variable : seed_table(machine.settings())) {
    if (!should_set(variable, get(variable.name))) continue;
    set(variable.name, variable.value);
    if (variable.seeding == Seeding::kFolder || variable.seeding == Seeding::kProcessFolder) {
      if (auto created = create_folder(machine, variable.value); !created) return created;
    }
  }
  // A 32-bit process on a 64-bit machine also learns the machine's own architecture.
  if (layout::is_wow64(machine.settings())) {
    set("PROCESSOR_ARCHITEW6432",
        layout::architecture_name(machine.settings().processor_architecture));
  } else {
    unset("PROCESSOR_ARCHITEW6432");
  }
  // The search path comes last: its registry values may name the variables set above.
  if (!get(kWindowsSearchPath)) {
    if (auto search_path = registry_search_path(machine)) set(kWindowsSearchPath, *search_path);
  }
  return {};
}

std::vector<std::string> windows_variable_names() {
  std::vector<std::string> names;
  for (const auto& variable : seed_table(MachineSettings{})) names.emplace_back(variable.name);
  names.emplace_back("PROCESSOR_ARCHITEW6432");  // set only for a 32-bit process
  names.emplace_back(kWindowsSearchPath);
  return names;
}

}  // namespace platform::env
