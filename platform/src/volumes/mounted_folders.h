// Volumes mounted on a folder of another volume instead of a drive letter: machine.json
// "mounted_folders", each with the folder's Windows "path", its "drive_type" (default "fixed")
// and optionally "free_bytes". Their contents stay in that folder of the host drive. A row
// without an absolute drive path is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine.h"

namespace platform::volumes {

struct MountedFolder {
  std::string path;  // normalized, without a trailing separator
  std::string drive_type = "fixed";
  std::optional<uint64_t> free_bytes;
};

// The deepest mounted folder that is the path itself or one of its ancestors.
std::optional<MountedFolder> mounted_folder_of(const Machine& machine, std::string_view path);

// The mounted folder whose volume root ("C:\Mounts\Data\", with or without the trailing
// separator) is `root`.
std::optional<MountedFolder> mounted_folder_at(const Machine& machine, std::string_view root);

}  // namespace platform::volumes
