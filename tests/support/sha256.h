// SHA-256 digests as tests compare them: 64 lower-case hex digits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace knt::test {

std::string sha256_hex(std::string_view bytes);
// The digest of a file's content (throws when it cannot be read).
std::string file_sha256_hex(const std::filesystem::path& file);

}  // namespace knt::test
