// Volume questions of a path, as the package cache and the download engine's storage checks ask
// them: the volume root, the bytes free for the caller, and the text form used as a volume key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumivane_lib::volume {

// The mount point of the volume that holds the path ("C:\", or "C:\Mounts\Data\" for a volume
// mounted on a folder).
platform::Result<std::string> volume_root(std::string_view path);

// The bytes available to the caller on the volume that holds the path.
platform::Result<uint64_t> free_bytes_available(std::string_view path);

// The path as text with ASCII letters lower-cased: two paths are on the same volume when the
// texts of their roots are equal.
std::string lowercase_path_text(std::string_view path);

// True when the file-system metadata of the path can be read.
bool path_exists(std::string_view path);

// An OS error as a log text: "message (os error N)".
std::string os_error_text(const platform::Error& error);

}  // namespace lumivane_lib::volume
