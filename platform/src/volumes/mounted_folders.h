// Which volume mounted on a folder holds a Windows path (machine.json "mounted_folders").
#pragma once

#include <string_view>

#include "platform/machine.h"

namespace platform::volumes {

// The deepest mounted folder that is the path itself or one of its ancestors; null for none.
const MountedFolder* mounted_folder_of(const MachineSettings& settings, std::string_view path);

// The mounted folder whose volume root ("C:\Mounts\Data\", with or without the trailing
// separator) is `root`; null for none.
const MountedFolder* mounted_folder_at(const MachineSettings& settings, std::string_view root);

}  // namespace platform::volumes
