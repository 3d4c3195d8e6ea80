#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace platform::file_writer {
namespace {

// The key of a folder's Windows path: one for every spelling the machine takes as the same folder.
std::string folder_key(std::string_view path) {
  return path::name_key(path::strip_trailing_separator(path));
}

}  // namespace

Result<ReplacingFile> WriteFolders::create(std::string_view target) {
  const std::string folder = path::parent(target);
  const std::string name = path::file_name(target);
  if (folder.empty() || name.empty() || folder == target) return ReplacingFile::create(target);
  auto& slot = folders_[folder_key(folder)];
  if (!slot) {
    if (auto opened = WriteFolder::open(folder)) slot.emplace(std::move(*opened));
  }
  if (!slot) return ReplacingFile::create(target);
  return ReplacingFile::create(*slot, name);
}

Status WriteFolders::make_folders(std::string_view path) {
  const std::string folder = path::strip_trailing_separator(path);
  std::string key = folder_key(folder);
  if (made_.contains(key)) return {};
  if (Status made = file_ops::create_directories(folder); !made) {
    // A file under the folder's own name: CreateDirectoryW says the name exists.
    auto attributes = get_attributes(folder);
    if (attributes && !(*attributes & kAttributeDirectory)) {
      return make_error(win32::kAlreadyExists, "creating the folder " + folder + ", a file");
    }
    return made;
  }
  note_folders(folder);
  made_.insert(std::move(key));
  return {};
}

Status WriteFolders::make_folder(std::string_view path) {
  const std::string folder = path::strip_trailing_separator(path);
  Status made = create_directory(folder);
  if (!made && made.error().code == win32::kAlreadyExists) {
    auto attributes = get_attributes(folder);
    if (!attributes || !(*attributes & kAttributeDirectory)) return made;  // a file of that name
  } else if (!made) {
    return made;
  }
  note_folders(folder);
  return made;
}

// Tells the opened folders on the way of `path`, an existing folder, of the folder below them.
// A name they hold already (a folder made before they were listed) keeps its spelling.
void WriteFolders::note_folders(const std::string& path) {
  for (std::string child = path, parent = path::parent(child); parent != child && !parent.empty();
       child = parent, parent = path::parent(child)) {
    const auto slot = folders_.find(folder_key(parent));
    if (slot != folders_.end() && slot->second) slot->second->remember_folder(path::file_name(child));
  }
}

}  // namespace platform::file_writer
