#include "kntbase/kntprocesstoolhelp.h"
#include "platform/file_ops.h"
#include "platform/name_rules.h"
#include "platform/paths.h"

namespace kntsetup {

std::optional<std::string> MakeDirectoryTree(std::string_view path) {
  // The folder Windows makes is the one its path reading names: each name without the dots and
  // spaces that end it, "." and ".." resolved. Callers publish this name, never the text given.
  auto normal = platform::path::normalize(path);
  if (!normal || !platform::path::is_absolute(*normal)) return std::nullopt;
  // A name Windows cannot hold fails before any folder above it is made ("C:\Folder\NUL"
  // leaves no C:\Folder behind).
  if (!platform::path::windows_can_hold_names(*normal)) return std::nullopt;
  // Every folder from the drive root down is made when missing, the chain made again when another
  // run removed one of its folders meanwhile; a file in the way is a failure.
  if (!platform::file_ops::create_directories(*normal).ok()) return std::nullopt;
  return std::move(*normal);
}

bool CreateDirectoryTree(std::string_view path) { return MakeDirectoryTree(path).has_value(); }

}  // namespace kntsetup
