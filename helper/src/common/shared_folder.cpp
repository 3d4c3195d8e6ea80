#include "common/shared_folder.h"

#include "platform/file_ops.h"

namespace lumivane_lib::common {

platform::Status fill_shared_folder(std::string_view folder,
                                    const std::function<platform::Status()>& fill) {
  platform::Status filled;
  for (int attempt = 0; attempt < kSharedFolderAttempts; ++attempt) {
    if (auto made = platform::file_ops::create_directories(folder); !made) return made;
    filled = fill();
    if (filled) return filled;
    // Only a folder another run removed meanwhile is worth making again; any other failure is
    // the answer.
    auto still_there = platform::file_ops::exists(folder);
    if (!still_there || *still_there) return filled;
  }
  return filled;
}

}  // namespace lumivane_lib::common
