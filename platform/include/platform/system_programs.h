// The machine's system programs (netsh.exe, regsvr32.exe, ...) are stand-ins of ours. They are
// built into a folder whose layout mirrors the machine's drives ("<dir>/C/Windows/System32/
// netsh.exe" is C:\Windows\System32\netsh.exe) and copied into each machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

class Machine;

inline constexpr const char* kStandinsVariable = "KNT_STANDINS_DIR";

// The stand-ins folder: the environment variable KNT_STANDINS_DIR, else the host path in
// machine.json "standins_dir", else the folder "standins" beside the running program, else none.
std::optional<std::filesystem::path> standins_dir(const Machine& machine);

// Copies every file of the stand-ins folder to its place on the machine (folders made as needed,
// names matched without case, permissions kept). A file that is already there with the same size
// and time is left alone, so calling this for an existing machine is cheap. Without a stand-ins
// folder there is nothing to do. Returns the Windows paths that were copied. Errors: 3 for a
// stand-ins folder that does not exist, 15 (ERROR_INVALID_DRIVE) for a top folder that names no
// drive of the machine.
Result<std::vector<std::string>> install_system_programs(const Machine& machine);

// Whether the running program is one of the machine's system programs: its image lies in the
// machine's Windows folder (C:\Windows), where the stand-ins are copied.
bool running_as_system_program(const Machine& machine);

}  // namespace platform
