// The process environment with Windows semantics: names match without case, the Windows
// variables are seeded from the machine, %NAME% expansion.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {
class Machine;
}

namespace platform::env {

std::optional<std::string> get(std::string_view name);
// Sets or replaces (an existing variable keeps its name's spelling). A name that is empty or
// holds '=' is ignored, as Windows refuses it.
void set(std::string_view name, std::string_view value);
// Removes the variable under every spelling the host holds.
void unset(std::string_view name);
std::vector<std::pair<std::string, std::string>> all();

// Sets the Windows variables that are missing (SystemRoot, windir, SystemDrive, TEMP, TMP,
// USERPROFILE, LOCALAPPDATA, APPDATA, ProgramData, ProgramFiles, ProgramFiles(x86),
// ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86), CommonProgramW6432, PUBLIC,
// ALLUSERSPROFILE, PROCESSOR_ARCHITECTURE, COMPUTERNAME, USERNAME, USERDOMAIN, HOMEDRIVE,
// HOMEPATH, OS, PATHEXT) from the machine, as Windows paths, so children inherit them, and
// creates the folders it sets under the machine root. A folder variable whose value is not an
// absolute Windows path (a host TEMP=/tmp) counts as missing. As Windows does for every process,
// ProgramFiles, CommonProgramFiles and PROCESSOR_ARCHITECTURE always follow the process's
// bitness (registry::set_process_is_32bit, so call that first), and a 32-bit process on a 64-bit
// machine also gets PROCESSOR_ARCHITEW6432.
Status seed_from_machine(const Machine& machine);

// The names seed_from_machine sets, in a stable order (without PROCESSOR_ARCHITEW6432).
std::vector<std::string> windows_variable_names();

// Replaces %NAME% by the variable's value; unknown names and a lone % stay as they are. As in
// ExpandEnvironmentStrings, the closing % of an unknown name may open the next reference:
// "%NOPE%TEMP%" gives "%NOPE" followed by TEMP's value.
std::string expand(std::string_view text);

}  // namespace platform::env
