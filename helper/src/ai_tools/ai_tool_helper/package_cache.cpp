/*
 * Checks a cached package against its expected SHA-256 and clears the way for a fresh copy.
 * cached_package_matches hashes only regular files and compares the digest with the lowercased
 * expected text. anything_at reports whether any entry exists, and delete_as_file removes a file
 * but refuses a folder with an access-denied error.
 */
#include "ai_tools/ai_tool_helper/package_cache.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/file_sha256.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

bool is_regular_file(std::string_view path) {
  auto kind = platform::file_ops::entry_kind(path, platform::file_ops::Links::Follow);
  // Links are followed, so a link to a regular file counts as a file; a failed lookup counts as no
  // file, so the package is treated as not cached.
  return kind && *kind == platform::file_ops::EntryKind::File;
}

bool is_directory(std::string_view path) {
  // Links are kept, so only a real directory is refused; a link to a folder is passed on to
  // remove_file.
  auto kind = platform::file_ops::entry_kind(path, platform::file_ops::Links::Keep);
  return kind && *kind == platform::file_ops::EntryKind::Directory;
}

}  // namespace

std::optional<std::string> file_sha256(std::string_view path) {
  auto digest = platform::file_sha256(path, kHashChunkBytes);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

bool cached_package_matches(std::string_view path, std::string_view expected_digest) {
  if (!is_regular_file(path)) return false;
  const auto actual = file_sha256(path);
  // Only the expected side is lowercased here; a hashing failure or a length difference gives
  // false before the texts are compared.
  return actual && actual->size() == expected_digest.size() &&
         *actual == platform::path::ascii_lower(expected_digest);
}

bool anything_at(std::string_view path) {
  auto present = platform::file_ops::exists(path);
  // A failed existence query counts as nothing being there.
  return present && *present;
}

platform::Status delete_as_file(std::string_view path) {
  // DeleteFile refuses a folder with "access denied"; so does the helper, whatever the host says.
  if (is_directory(path)) {
    return platform::make_error(platform::win32::kAccessDenied, fmt::format("delete {}", path));
  }
  return platform::file_ops::remove_file(path);
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
