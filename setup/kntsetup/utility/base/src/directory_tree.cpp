#include "kntbase/kntprocesstoolhelp.h"
#include "platform/file_ops.h"
#include "platform/name_rules.h"
#include "platform/paths.h"

namespace kntsetup {

bool CreateDirectoryTree(std::string_view path) {
  auto normal = platform::path::normalize(path);
  if (!normal || !platform::path::is_absolute(*normal)) return false;
  // A name Windows cannot hold fails before any folder above it is made ("C:\Folder\NUL"
  // leaves no C:\Folder behind).
  if (!platform::path::windows_can_hold_names(*normal)) return false;
  // Every folder from the drive root down is made when missing, the chain made again when another
  // run removed one of its folders meanwhile; a file in the way is a failure.
  return platform::file_ops::create_directories(*normal).ok();
}

}  // namespace kntsetup
