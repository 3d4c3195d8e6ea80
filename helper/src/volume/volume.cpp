/*
 * Thin wrappers over the platform volume, file and path calls, plus the error text the helper
 * prints for an OS error.
 */
#include "volume/volume.h"

#include <fmt/format.h>

#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/volume_space.h"

namespace lumivane_lib::volume {

platform::Result<std::string> volume_root(std::string_view path) {
  return platform::volume_space::volume_root(path);
}

platform::Result<uint64_t> free_bytes_available(std::string_view path) {
  auto root = volume_root(path);
  // A failure to find the root is passed on as it is.
  if (!root) return root.error();
  return platform::volume_space::free_bytes_available(*root);
}

std::string lowercase_path_text(std::string_view path) { return platform::path::ascii_lower(path); }

bool path_exists(std::string_view path) {
  auto exists = platform::file_ops::exists(path);
  // Any error while checking counts as not existing.
  return exists && *exists;
}

std::string os_error_text(const platform::Error& error) {
  // A platform text worded with its context ends in its code already ("... denied. (5)"); the
  // code is written once.
  std::string_view message = error.message;
  const std::string own_code = fmt::format(" ({})", error.code);
  if (message.ends_with(own_code)) message.remove_suffix(own_code.size());
  // E.g. code 5 with message "Access is denied. (5)" becomes "Access is denied. (os error 5)".
  return fmt::format("{} (os error {})", message, error.code);
}

}  // namespace lumivane_lib::volume
