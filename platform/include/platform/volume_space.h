// The volume a path lies on and its free space, as GetVolumePathNameW and GetDiskFreeSpaceExW
// answer them. Drives are the machine's (machine.json "volumes"); a volume's "free_bytes" setting
// wins over the host file system's own figure, so tests can make a drive look full.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::volume_space {

// "C:\" for any absolute path on drive C; for a path in a volume mounted on a folder
// (machine.json "mounted_folders") that folder with a trailing separator ("C:\Mounts\Data\"),
// as GetVolumePathNameW answers. A path without a drive letter (relative, UNC) is 123.
Result<std::string> volume_root(std::string_view path);

// Bytes available to the caller on the volume holding `path` (which need not exist yet).
Result<uint64_t> free_bytes_available(std::string_view path);

}  // namespace platform::volume_space
