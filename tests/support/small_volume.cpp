/*
 * Mounts a tmpfs of the given byte size over a folder in the constructor and detaches it in the
 * destructor, remembering whether the mount succeeded.
 */
#include "support/small_volume.h"

#include <sys/mount.h>

#include <string>

namespace knt::test {

SmallVolume::SmallVolume(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallVolume::~SmallVolume() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace knt::test
