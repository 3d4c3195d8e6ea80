// The process's current folder as a Windows path (GetCurrentDirectoryW, SetCurrentDirectoryW).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The current folder, without a trailing backslash except for a drive's root. Error 87 when the
// process stands in a host folder outside the machine's drives (a test runner's folder).
Result<std::string> current_directory();

// Errors: 2 or 3 when the folder does not exist, 267 when the path names a file.
Status set_current_directory(std::string_view path);

}  // namespace platform
