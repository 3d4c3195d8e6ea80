// The host location of a Windows path, for the few third-party sinks that open files by a host
// path themselves and cannot be handed a platform file. Product code otherwise never sees host
// paths. Its users, and only these:
//   - setup/kntsetup/utility/base/src/in_streams.cpp: the file stream libarchive reads a 7z
//     payload from (seeks and buffered reads);
//   - helper/src/ai_tools/installer/msix/package_checks.cpp, helper/src/ai_tools/codex/
//     msix_archive.cpp and helper/src/ai_tools/claude/unpack.cpp: libzip opening a downloaded
//     package (zip_open takes a file name; the file is opened through the platform first, so a
//     missing or unreadable package gives its Windows error).
// (The installer log's day file is opened through the file facility instead.)
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The host path of a Windows path of the current machine (errors as to_host in paths.h).
Result<std::filesystem::path> host_path_for_sink(std::string_view windows_path);

}  // namespace platform
