// The SHA-256 check of a fully downloaded part file before it is committed, and what a
// mismatch does to the resume sidecar.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "download/error/error.h"

namespace lumivane_lib::download::verify {

// Bytes read per step; the worker gets control back after each.
inline constexpr size_t kReadSize = 65536;

enum class VerifyOutcome { Verified, Interrupted };

// Called before every read. The worker applies the commands waiting in its channel and answers
// whether to go on: false once it is shutting down or the task is gone or no longer Verifying.
using KeepVerifying = std::function<bool()>;

// Hashes the whole part file in 64 KiB reads and compares the digest with the expected one
// ignoring ASCII case. Verified, Interrupted (no error: the task left Verifying), or
// "3103 VERIFY_READ_FAILED" / "3102 SHA256_MISMATCH".
DownloadResult<VerifyOutcome> verify_sha256(std::string_view part_path,
                                            std::string_view expected_sha256,
                                            const KeepVerifying& keep_verifying);

// After a mismatch: deletes the sidecar so that the next attempt downloads the file again
// instead of resuming bad bytes (the part file stays). Returns the error the task fails with,
// which is always the mismatch, so its caller still reports a checksum mismatch; when the
// sidecar cannot be deleted, the deletion's failure is kept in the details (source, os_error,
// os_message, file_operation invalidate_resume_metadata and path).
DownloadError invalidate_after_mismatch(DownloadError mismatch, std::string_view metadata_path,
                                        std::string_view task_id);

}  // namespace lumivane_lib::download::verify
