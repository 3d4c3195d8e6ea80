#include "platform/file_writer.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace platform::file_writer {

Result<ReplacingFile> WriteFolders::create(std::string_view target) {
  const std::string folder = path::parent(target);
  const std::string name = path::file_name(target);
  if (folder.empty() || name.empty() || folder == target) return ReplacingFile::create(target);
  auto& slot = folders_[path::ascii_upper(folder)];
  if (!slot) {
    if (auto opened = WriteFolder::open(folder)) slot.emplace(std::move(*opened));
  }
  if (!slot) return ReplacingFile::create(target);
  return ReplacingFile::create(*slot, name);
}

Status WriteFolders::make_folders(std::string_view path) {
  std::string key = path::ascii_upper(path::strip_trailing_separator(path));
  if (made_.contains(key)) return {};
  if (Status made = file_ops::create_directories(path); !made) return made;
  made_.insert(std::move(key));
  return {};
}

}  // namespace platform::file_writer
