/*
 * Hashes a part file with SHA-256 in bounded steps and compares the hex digest with an expected
 * one, turning platform failures into VerifyReadFailed errors tagged with the operation and path.
 * PartDigest::open starts the hash, step is called repeatedly with a byte budget, and check
 * compares the finished digest. On a mismatch, invalidate_after_mismatch removes the resume
 * metadata file and returns the mismatch error, carrying the removal failure's details when
 * removal fails.
 */
#include "download/storage/verify.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <vector>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/storage/storage.h"
#include "platform/ascii.h"
#include "platform/file_sha256.h"

namespace lumivane_lib::download::verify {

namespace {

// Hex digits of the expected digest compare without case.
bool digest_matches(std::string_view digest, std::string_view expected) {
  return platform::text::equal_ignoring_ascii_case(digest, expected);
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

DownloadResult<PartDigest> PartDigest::open(std::string_view part_path) {
  auto hash = platform::FileSha256::open(part_path);
  // A failure with no OS code is reported as a digest computation failure rather than an open
  // failure.
  if (!hash && hash.error().code == 0) return fail(digest_failure(part_path));
  if (!hash)
    return fail(read_failure(DownloadFileOperation::VerifySha256Open, part_path, hash.error()));
  return PartDigest(std::move(*hash), part_path);
}

// The hasher's result is passed through unchanged; only a read error is converted, tagged with the
// part path.
DownloadResult<bool> PartDigest::step(size_t max_bytes) {
  auto step = hash_.step(max_bytes);
  if (!step)
    return fail(read_failure(DownloadFileOperation::VerifySha256Read, part_path_, step.error()));
  return *step;
}

DownloadResult<void> PartDigest::check(std::string_view expected) {
  auto digest = hash_.hex_digest();
  // A digest that cannot be produced is reported as a read failure with no OS code.
  if (!digest) return fail(digest_failure(part_path_));
  if (!digest_matches(*digest, expected)) {
    return fail(DownloadError::make(ErrorCode::Sha256Mismatch,
                                    std::string(messages::kSha256Mismatch), false));
  }
  return {};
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
  // When removal fails, the mismatch keeps its code and message but takes the removal's OS error,
  // operation and path, and its source names both messages.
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
