#include "kntbase/kntprocesstoolhelp.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/name_rules.h"
#include "platform/paths.h"

namespace kntsetup {

namespace {

enum class Chain { Made, Failed, ParentGone };

// One pass from the drive root down: every missing folder is made; one that exists must be a
// folder (a file in the way is a failure, not "already exists"). A folder that another run
// removed (as empty) between its making and the making of the next one down is reported apart.
Chain make_chain(const std::string& normal) {
  for (size_t at = normal.find('\\', 3);; at = normal.find('\\', at + 1)) {
    const std::string prefix = normal.substr(0, at);
    auto made = platform::file_writer::create_directory(prefix);
    if (!made && made.code() == platform::win32::kPathNotFound) return Chain::ParentGone;
    if (!made && made.code() != platform::win32::kAlreadyExists) return Chain::Failed;
    if (!made) {
      auto attributes = platform::file_writer::get_attributes(prefix);
      if (!attributes || !(*attributes & platform::file_writer::kAttributeDirectory)) {
        return Chain::Failed;
      }
    }
    if (at == std::string::npos) return Chain::Made;
  }
}

}  // namespace

bool CreateDirectoryTree(std::string_view path) {
  auto normal = platform::path::normalize(path);
  if (!normal || !platform::path::is_absolute(*normal)) return false;
  // A name Windows cannot hold fails before any folder above it is made ("C:\Folder\NUL"
  // leaves no C:\Folder behind).
  if (!platform::path::windows_can_hold_names(*normal)) return false;
  for (int attempt = 0; attempt < platform::file_ops::kFolderChainAttempts; ++attempt) {
    const Chain chain = make_chain(*normal);
    if (chain != Chain::ParentGone) return chain == Chain::Made;
  }
  return false;
}

}  // namespace kntsetup
