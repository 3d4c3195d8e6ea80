// The cached package: is the file at the package path the one the configuration describes, and
// removing what stands there when it is not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {

// Bytes read at a time while hashing.
inline constexpr size_t kHashChunkBytes = 64 * 1024;

// The lower-case hex SHA-256 of the file's content, or nothing when it cannot be opened or read.
std::optional<std::string> file_sha256(std::string_view path);

// True when the path names a regular file whose SHA-256 equals the expected digest, compared
// without ASCII case (the lengths must be equal).
bool cached_package_matches(std::string_view path, std::string_view expected_digest);

// True when anything at all stands at the path (a file, a folder, a link).
bool anything_at(std::string_view path);

// Deletes what stands at the path as a file: a folder is not removed and gives an error.
platform::Status delete_as_file(std::string_view path);

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
