#include "kntbase/kntprocesstoolhelp.h"
#include "platform/errors.h"
#include "platform/file_writer.h"
#include "platform/name_rules.h"
#include "platform/paths.h"

namespace kntsetup {

bool CreateDirectoryTree(std::string_view path) {
  auto normal = platform::path::normalize(path);
  if (!normal || !platform::path::is_absolute(*normal)) return false;
  // A name Windows cannot hold fails before any folder above it is made ("C:\Folder\NUL"
  // leaves no C:\Folder behind).
  if (!platform::path::windows_can_hold_names(*normal)) return false;
  // Every folder from the drive root down is made when missing; one that exists must be a
  // folder (a file in the way is a failure, not "already exists").
  for (size_t at = normal->find('\\', 3);; at = normal->find('\\', at + 1)) {
    const std::string prefix = normal->substr(0, at);
    auto made = platform::file_writer::create_directory(prefix);
    if (!made && made.code() != platform::win32::kAlreadyExists) return false;
    if (!made) {
      auto attributes = platform::file_writer::get_attributes(prefix);
      if (!attributes || !(*attributes & platform::file_writer::kAttributeDirectory)) return false;
    }
    if (at == std::string::npos) return true;
  }
}

}  // namespace kntsetup
