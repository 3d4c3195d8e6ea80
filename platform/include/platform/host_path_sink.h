// The host location of a Windows path, for the few third-party sinks that open files by a host
// path themselves and cannot be handed a platform file. Product code otherwise never sees host
// paths. Its users, and only these:
//   - rjpublic/rjbase/src/rjbaselog.cpp: spdlog's daily file sink of the installer log;
//   - setup/kntsetup/utility/base/src/in_streams.cpp: the file stream libarchive reads a 7z
//     payload from (seeks and buffered reads).
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The host path of a Windows path of the current machine (errors as to_host in paths.h).
Result<std::filesystem::path> host_path_for_sink(std::string_view windows_path);

}  // namespace platform
