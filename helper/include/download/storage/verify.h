// The SHA-256 check of a fully downloaded part file before it is committed, and what a
// mismatch does to the resume sidecar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "download/error/error.h"
#include "platform/file_sha256.h"

namespace lumivane_lib::download::verify {

// Bytes the download worker hashes per loop turn: large enough that a gigabyte takes a few
// hundred turns, small enough that a command waits only milliseconds.
inline constexpr size_t kSliceSize = 4u * 1024 * 1024;

// The SHA-256 of a part file read from its first byte on, one bounded slice per step. The
// worker keeps one per task: while the task downloads it hashes the bytes already written
// contiguously from offset 0, and its verification continues from there to the end of the file.
// Its errors are those of the verification: "3103 VERIFY_READ_FAILED" with verify_sha256_open or
// verify_sha256_read, "3102 SHA256_MISMATCH".
class PartDigest {
 public:
  static DownloadResult<PartDigest> open(std::string_view part_path);

  // Bytes hashed so far; the next step reads from this offset.
  uint64_t hashed() const { return hash_.hashed_bytes(); }
  // Hashes the next slice of at most `max_bytes` (more than 0); true once the end of the file
  // was read.
  DownloadResult<bool> step(size_t max_bytes);
  // Once step answered true: the digest compared with `expected` ignoring ASCII case.
  DownloadResult<void> check(std::string_view expected);

 private:
  PartDigest(platform::FileSha256 hash, std::string_view part_path)
      : hash_(std::move(hash)), part_path_(part_path) {}
  platform::FileSha256 hash_;
  std::string part_path_;
};

// After a mismatch: deletes the sidecar so that the next attempt downloads the file again
// instead of resuming bad bytes (the part file stays). Returns the error the task fails with,
// which is always the mismatch, so its caller still reports a checksum mismatch; when the
// sidecar cannot be deleted, the deletion's failure is kept in the details (source, os_error,
// os_message, file_operation invalidate_resume_metadata and path).
DownloadError invalidate_after_mismatch(DownloadError mismatch, std::string_view metadata_path,
                                        std::string_view task_id);

}  // namespace lumivane_lib::download::verify
