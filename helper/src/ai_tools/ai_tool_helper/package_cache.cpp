#include "ai_tools/ai_tool_helper/package_cache.h"

#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/storage.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

bool is_regular_file(std::string_view path) {
  auto host = platform::to_host(path);
  if (!host) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*host, ec);
}

bool is_directory(std::string_view path) {
  auto host = platform::to_host(path);
  if (!host) return false;
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(*host, ec));
}

}  // namespace

std::optional<std::string> file_sha256(std::string_view path) {
  auto file = platform::storage::open_for_read(path);
  if (!file) return std::nullopt;
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::vector<std::byte> buffer(kHashChunkBytes);
  for (;;) {
    // The platform repeats a read that a signal interrupted; any other failure ends the check.
    auto got = file->read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1) return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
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
