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
// Sets or replaces (an existing variable keeps its name's spelling).
void set(std::string_view name, std::string_view value);
void unset(std::string_view name);
std::vector<std::pair<std::string, std::string>> all();

// Sets the Windows variables that are missing (SystemRoot, windir, SystemDrive, TEMP, TMP,
// USERPROFILE, LOCALAPPDATA, APPDATA, ProgramData, ProgramFiles, ProgramFiles(x86),
// ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86), PUBLIC, ALLUSERSPROFILE,
// PROCESSOR_ARCHITECTURE, COMPUTERNAME, USERNAME, USERDOMAIN, HOMEDRIVE, HOMEPATH, OS,
// PATHEXT) from the machine, as Windows paths, so children inherit them, and creates the
// folders they name under the machine root.
Status seed_from_machine(const Machine& machine);

// Replaces %NAME% by the variable's value; unknown names and a lone % stay as they are.
std::string expand(std::string_view text);

}  // namespace platform::env
