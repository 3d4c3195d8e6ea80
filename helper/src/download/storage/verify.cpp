#include "download/storage/verify.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/storage/storage.h"
#include "platform/storage.h"

namespace lumivane_lib::download::verify {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool digest_matches(const unsigned char* digest, unsigned int length, std::string_view expected) {
  constexpr char kHex[] = "0123456789abcdef";
  if (expected.size() != 2 * static_cast<size_t>(length)) return false;
  for (unsigned int i = 0; i < length; ++i) {
    if (ascii_lower(expected[2 * i]) != kHex[digest[i] >> 4] ||
        ascii_lower(expected[2 * i + 1]) != kHex[digest[i] & 0x0f]) {
      return false;
    }
  }
  return true;
}

DownloadError read_failure(DownloadFileOperation operation, std::string_view path,
                           const platform::Error& error) {
  return error_from_io(ErrorCode::VerifyReadFailed, operation, path, error);
}

DownloadError digest_failure(std::string_view path) {
  return read_failure(DownloadFileOperation::VerifySha256Read, path,
                      platform::Error{0, "the SHA-256 digest could not be computed"});
}

}  // namespace

DownloadResult<VerifyOutcome> verify_sha256(std::string_view part_path,
                                            std::string_view expected_sha256,
                                            const KeepVerifying& keep_verifying) {
  auto file = platform::storage::open_for_read(part_path);
  if (!file)
    return fail(read_failure(DownloadFileOperation::VerifySha256Open, part_path, file.error()));
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail(digest_failure(part_path));
  }
  std::vector<std::byte> buffer(kReadSize);
  for (;;) {
    if (!keep_verifying()) return VerifyOutcome::Interrupted;
    auto got = file->read(buffer);
    if (!got)
      return fail(read_failure(DownloadFileOperation::VerifySha256Read, part_path, got.error()));
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1)
      return fail(digest_failure(part_path));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    return fail(digest_failure(part_path));
  if (!digest_matches(digest.data(), length, expected_sha256)) {
    return fail(DownloadError::make(ErrorCode::Sha256Mismatch,
                                    std::string(messages::kSha256Mismatch), false));
  }
  return VerifyOutcome::Verified;
}

DownloadError invalidate_after_mismatch(DownloadError mismatch, std::string_view metadata_path,
                                        std::string_view task_id) {
  auto removed =
      storage::remove_file(metadata_path, DownloadFileOperation::InvalidateResumeMetadata);
  if (removed) {
    log::logger(log::kWorkerTarget)
        .warn("download checksum_resume_invalidated task_id={} metadata_path={}", task_id,
              metadata_path);
    return mismatch;
  }
  const DownloadError& failure = removed.error();
  mismatch.details.source =
      fmt::format("checksum verification failed: {}; metadata invalidation failed: {}",
                  mismatch.message, failure.message);
  mismatch.details.os_error = failure.details.os_error;
  mismatch.details.os_message = failure.details.os_message;
  mismatch.details.file_operation = failure.details.file_operation;
  mismatch.details.path = failure.details.path;
  return mismatch;
}

}  // namespace lumivane_lib::download::verify
