// Windows paths mapped to host paths under the machine root, and back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

class Machine;

// Maps an absolute Windows path to its host path under the machine root: C:\a\b ->
// <root>/drives/C/a/b. Each existing component is matched without case and keeps its existing
// spelling (the exact spelling when it exists, else the first match in byte order); components
// that do not exist yet keep the spelling given. Refused: relative or drive-relative paths, a
// ".." above the drive, control characters and any name that path::windows_can_hold_name
// refuses, such as "CON" or "a|b" (123 kInvalidName), UNC paths (53 kBadNetPath),
// a drive without its folder drives/<LETTER>/ (3 kPathNotFound, as CreateFile reports it), and
// anything whose real location, after every symbolic link on the way, is outside the machine
// root (5 kAccessDenied).
Result<std::filesystem::path> to_host(const Machine& machine, std::string_view windows_path);
Result<std::filesystem::path> to_host(std::string_view windows_path);  // the current machine

// The Windows path of a host path that lies under a drive of the machine root; any other host
// path is kInvalidParameter 87, a host name holding '\' is kInvalidName 123.
Result<std::string> to_windows(const Machine& machine, const std::filesystem::path& host_path);
Result<std::string> to_windows(const std::filesystem::path& host_path);

}  // namespace platform
