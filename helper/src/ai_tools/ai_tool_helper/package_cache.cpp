#include "ai_tools/ai_tool_helper/package_cache.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/file_sha256.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

bool is_regular_file(std::string_view path) {
  auto kind = platform::storage::entry_kind(path, platform::storage::Links::Follow);
  return kind && *kind == platform::storage::EntryKind::File;
}

bool is_directory(std::string_view path) {
  auto kind = platform::storage::entry_kind(path, platform::storage::Links::Keep);
  return kind && *kind == platform::storage::EntryKind::Directory;
}

}  // namespace

std::optional<std::string> file_sha256(std::string_view path) {
  auto digest = platform::storage::file_sha256(path, kHashChunkBytes);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

bool cached_package_matches(std::string_view path, std::string_view expected_digest) {
  if (!is_regular_file(path)) return false;
  const auto actual = file_sha256(path);
  return actual && actual->size() == expected_digest.size() &&
         *actual == platform::path::ascii_lower(expected_digest);
}

bool anything_at(std::string_view path) {
  auto present = platform::storage::exists(path);
  return present && *present;
}

platform::Status delete_as_file(std::string_view path) {
  // DeleteFile refuses a folder with "access denied"; so does the helper, whatever the host says.
  if (is_directory(path)) {
    return platform::make_error(platform::win32::kAccessDenied, fmt::format("delete {}", path));
  }
  return platform::storage::remove_file(path);
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
