/*
 * Picks the temporary folder from the first non-empty variable of TMP, TEMP, USERPROFILE and
 * SystemRoot, falling back to C:\Windows, and returns it ending in a separator.
 */
#include "platform/temp_path.h"

#include "platform/env.h"
#include "platform/paths.h"

namespace platform {

std::string temp_path() {
  std::string folder;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE", "SystemRoot"}) {
    auto value = env::get(name);
    if (value && !value->empty()) {
      folder = *value;
      break;
    }
  }
  if (folder.empty()) folder = "C:\\Windows";
  folder = path::strip_trailing_separator(folder);
  if (folder.empty() || !path::is_separator(folder.back())) folder += '\\';
  return folder;
}

}  // namespace platform
