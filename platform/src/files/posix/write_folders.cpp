#include "platform/file_writer.h"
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

}  // namespace platform::file_writer
