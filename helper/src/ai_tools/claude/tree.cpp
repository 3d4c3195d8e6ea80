/*
 * Small filesystem helpers for the Claude route. list_folder lists one level through a "*" pattern
 * and drops "." and "..". is_folder and is_file go by the directory attribute, so a path whose
 * attributes cannot be read is neither. exists treats a failed check as absent.
 */
#include "ai_tools/claude/tree.h"

#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {

common::Expected<std::vector<platform::find_files::Entry>, std::string> list_folder(
    std::string_view folder) {
  auto found = platform::find_files::find(platform::path::join(folder, "*"));
  if (!found) return common::unexpected(found.error().message);
  std::vector<platform::find_files::Entry> entries;
  for (auto& entry : *found) {
    if (entry.name == "." || entry.name == "..") continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool is_folder(std::string_view path) {
  auto attributes = platform::file_writer::get_attributes(path);
  return attributes && (*attributes & platform::file_writer::kAttributeDirectory) != 0;
}

bool is_file(std::string_view path) {
  auto attributes = platform::file_writer::get_attributes(path);
  return attributes && (*attributes & platform::file_writer::kAttributeDirectory) == 0;
}

bool exists(std::string_view path) {
  auto present = platform::file_ops::exists(path);
  return present && *present;
}

}  // namespace lumivane_lib::ai_tools::claude
