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

// The spelling a Windows program's search path takes when the program names it "PATH".
inline constexpr std::string_view kWindowsSearchPath = "Path";

// Where the machine-wide variables are (under HKEY_LOCAL_MACHINE); the user's are under
// HKEY_CURRENT_USER\Environment.
inline constexpr std::string_view kSystemEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// The system Path a fresh Windows has; a machine whose registry holds no system Path uses it.
inline constexpr std::string_view kDefaultSystemPath =
    "%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem;"
    "%SystemRoot%\\System32\\WindowsPowerShell\\v1.0\\";

// The host's own variables that the calls above never see (the Linux PATH): a child gets them
// beside its Windows environment, so its host side (the sanitizers' symbolizer, host tools)
// keeps working.
std::vector<std::pair<std::string, std::string>> host_variables();

// Sets the Windows variables that are missing (SystemRoot, windir, SystemDrive, TEMP, TMP,
// USERPROFILE, LOCALAPPDATA, APPDATA, ProgramData, ProgramFiles, ProgramFiles(x86),
// ProgramW6432, CommonProgramFiles, CommonProgramFiles(x86), CommonProgramW6432, PUBLIC,
// ALLUSERSPROFILE, PROCESSOR_ARCHITECTURE, COMPUTERNAME, USERNAME, USERDOMAIN, HOMEDRIVE,
// HOMEPATH, OS, PATHEXT) from the machine, as Windows paths, so children inherit them, and
// creates the folders it sets under the machine root. A folder variable whose value is not an
// absolute Windows path (a host TEMP=/tmp) counts as missing. As Windows does for every process,
// ProgramFiles, CommonProgramFiles and PROCESSOR_ARCHITECTURE always follow the process's
// bitness (registry::set_process_is_32bit, so call that first), and a 32-bit process on a 64-bit
// machine also gets PROCESSOR_ARCHITEW6432. A missing Path is built as Windows builds it for a
// new process: the system Path then the user's from the registry, REG_EXPAND_SZ values expanded,
// within the 32,767 characters (null included) Windows holds in one variable: cut after the last
// whole entry that fits (a started child inherits its parent's Path instead, even when the
// registry changed since).
// The host's PATH is not a Windows Path: it stays for the host side and counts as missing.
Status seed_from_machine(const Machine& machine);

// The names seed_from_machine sets, in a stable order (without PROCESSOR_ARCHITEW6432).
std::vector<std::string> windows_variable_names();

// Replaces %NAME% by the variable's value; unknown names and a lone % stay as they are. As in
// ExpandEnvironmentStrings, the closing % of an unknown name may open the next reference:
// "%NOPE%TEMP%" gives "%NOPE" followed by TEMP's value.
std::string expand(std::string_view text);

}  // namespace platform::env
