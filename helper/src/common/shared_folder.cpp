#include "common/shared_folder.h"

#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/leftovers.h"

namespace lumivane_lib::common {

bool is_gone(const platform::Error& error) {
  return error.code == platform::win32::kFileNotFound || error.code == platform::win32::kPathNotFound;
}

platform::Status fill_shared_folder(std::string_view folder,
                                    const std::function<platform::Status()>& fill) {
  platform::Status filled;
  for (int attempt = 0; attempt < kSharedFolderAttempts; ++attempt) {
    // A folder of the chain that went away while it was made is made again; any other failure to
    // make it is the answer.
    filled = platform::file_ops::create_directories(folder);
    if (!filled && !is_gone(filled.error())) return filled;
    if (!filled) continue;
    filled = fill();
    if (filled) return filled;
    // Only a folder another run removed meanwhile is worth making again; any other failure is
    // the answer.
    auto still_there = platform::file_ops::exists(folder);
    if (!still_there || *still_there) return filled;
  }
  return filled;
}

platform::Status remove_shared_tree(std::string_view path) {
  platform::Status removed;
  for (int attempt = 0; attempt < kSharedFolderAttempts; ++attempt) {
    removed = platform::leftovers::remove_tree(path);
    if (removed) return removed;
    auto still_there = platform::file_ops::exists(path);
    if (still_there && !*still_there) return {};
    // Only an entry that vanished under this removal (another run's removal of the same tree) is
    // worth another try.
    if (!is_gone(removed.error())) return removed;
  }
  return removed;
}

}  // namespace lumivane_lib::common
