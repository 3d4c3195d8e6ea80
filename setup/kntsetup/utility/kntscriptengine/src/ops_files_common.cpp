/*
 * Implements the file operations' shared path helpers: expanded text arguments, the missing-source
 * trace, and the folder and source-existence tests.
 */
#include "ops_files_common.h"

#include <fmt/format.h>

#include "operation_arguments.h"
#include "platform/file_writer.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace kntsetup::script {

std::string expanded_argument(lua_State* L, int index) {
  return expand_path(text_argument(L, index));
}

void trace_missing(std::string_view operation, std::string_view path) {
  debug_trace(fmt::format("Fun:{}, Description:{} it's not exists!\r\n", operation, path));
}

bool path_is_directory(std::string_view path) {
  if (path.empty()) return false;
  auto attributes = platform::file_writer::get_attributes(path);
  // A failed attribute query counts as not a folder.
  return attributes && (*attributes & platform::file_writer::kAttributeDirectory) != 0;
}

bool source_exists(std::string_view path) {
  // Wildcards count only in the last component; the pattern is then searched rather than tested as
  // a path.
  if (platform::find_files::has_wildcards(platform::path::file_name(path))) {
    // A pattern is there when it finds an entry other than the folder's "." and "..".
    auto entries = platform::find_files::find(path);
    if (!entries) return false;
    for (const auto& entry : *entries) {
      if (entry.name != "." && entry.name != "..") return true;
    }
    return false;
  }
  // Without wildcards, the source is simply an existing file or folder.
  return path_exists(path);
}

}  // namespace kntsetup::script
