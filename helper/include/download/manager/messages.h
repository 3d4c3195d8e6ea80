// The fixed messages of the download engine's errors, one constant per text, so that every
// raiser uses the same words. Texts with "{}" are fmt format strings.
#pragma once

#include <string_view>

namespace lumivane_lib::download::messages {

// kInvalidUrl is for text that is not an absolute HTTP or HTTPS URL, and kUnsupportedScheme is for
// an absolute URL with another scheme; keep the two apart so callers can tell the cases.
inline constexpr std::string_view kInvalidUrl = "url must be an absolute HTTP or HTTPS URL";
inline constexpr std::string_view kUnsupportedScheme = "only HTTP and HTTPS URLs are supported";
inline constexpr std::string_view kSaveDirNotAbsolute = "save_dir must be an absolute path";
inline constexpr std::string_view kFinalPathNoParent = "final path has no parent directory";
inline constexpr std::string_view kInvalidFileName = "file_name is not a valid Windows file name";
inline constexpr std::string_view kPathTooLong =
    "final or temporary download path exceeds the supported Windows path length";
// The 64 characters are the hexadecimal digits of a 32-byte SHA-256 digest.
inline constexpr std::string_view kInvalidSha256 =
    "expected_sha256 must be a 64-character hexadecimal SHA-256 value";
// The manager's and the worker's not-found texts are distinct constants with different words;
// changing one does not change the other.
inline constexpr std::string_view kManagerTaskNotFound = "download task was not found";
inline constexpr std::string_view kWorkerTaskNotFound = "task not found";
// One argument: the task's current state, as the caller formats it.
inline constexpr std::string_view kInvalidState = "operation is not valid while task state is {}";
inline constexpr std::string_view kTargetBusy =
    "a download task for save_dir + file_name is already active";
inline constexpr std::string_view kDnsAllFailed =
    "system DNS and all configured DoH providers failed";
inline constexpr std::string_view kFirstByteTimeout =
    "transfer did not receive a successful response body before deadline";
// One argument: the deadline in seconds.
inline constexpr std::string_view kProbeDeadline =
    "probe did not complete within the {} second response deadline";
inline constexpr std::string_view kHttpStatus = "HTTP status {}";
// The 64 KiB here must stay equal to kMaxHeaderBytes (65536), the limit that header_callback
// enforces.
inline constexpr std::string_view kHeadersTooLarge =
    "response headers exceeded the 64 KiB safety limit";
inline constexpr std::string_view kHttpsToHttp = "HTTPS redirect to HTTP is not allowed";
inline constexpr std::string_view kNoContentLength = "server did not return a valid Content-Length";
inline constexpr std::string_view kMissingProbedSize = "missing probed size";
inline constexpr std::string_view kMissingTotalBytes = "missing total bytes";
// The probe asks for byte 0 only, so a successful reply carries exactly one byte; kProbeRangeShape
// below covers a Content-Range other than 0-0/total.
inline constexpr std::string_view kProbeOneByte = "Range probe must return exactly one byte";
// Three arguments in this order: the segment, the bytes expected, the bytes received; for example
// segment 2 expecting 1048576 and receiving 1000 reads "segment 2 expected 1048576 bytes, received
// 1000 bytes".
inline constexpr std::string_view kSegmentLength =
    "segment {} expected {} bytes, received {} bytes";
inline constexpr std::string_view kBodyBeyondRange =
    "response body exceeded the requested segment range";
inline constexpr std::string_view kSegmentWriteOverflow = "segment write range overflowed";
inline constexpr std::string_view kProbeRangeShape = "Range probe must return bytes 0-0/total";
inline constexpr std::string_view kProbeInvalidContentRange =
    "Range probe returned an invalid Content-Range";
// A 416 answer is accepted only when its Content-Range reports the resource as unsatisfiable,
// which fits an empty resource.
inline constexpr std::string_view kProbe416Invalid =
    "Range probe returned 416 without a valid unsatisfied Content-Range";
inline constexpr std::string_view kProbe416NonEmpty =
    "Range probe unexpectedly rejected byte zero for a non-empty resource";
inline constexpr std::string_view kFileSizeOverflow = "file size overflow";
inline constexpr std::string_view kFileSizeNotRepresentable =
    "file size cannot be represented by Windows API";
inline constexpr std::string_view kWrittenRangeOverflow = "written range overflowed";
inline constexpr std::string_view kRangeRejected =
    "server rejected or ignored the requested byte range";
inline constexpr std::string_view kRangeNoContentLength =
    "range response omitted a valid Content-Length";
// Two arguments: available bytes first, then required bytes, as check_disk_space compares them.
inline constexpr std::string_view kDiskFull = "available={}, required={}";
// The 9999 must match kMaxCommitCandidates, the count of numbered names commit_final tries.
inline constexpr std::string_view kCommitCandidatesExhausted =
    "unable to commit completed part file after 9999 occupied candidates";
// Matches kFat32MaxFileBytes, 4294967295 bytes.
inline constexpr std::string_view kFat32Limit =
    "FAT32 does not support files larger than 4 GiB - 1";
// Two arguments: the expected size first, then the size found.
inline constexpr std::string_view kSizeVerify = "expected {} bytes, found {}";
inline constexpr std::string_view kSha256Mismatch = "SHA-256 does not match expected value";
inline constexpr std::string_view kNoAsyncDns = "libcurl must provide asynchronous DNS resolution";
inline constexpr std::string_view kCAres =
    "libcurl was built with c-ares; this build is not supported on Windows";
inline constexpr std::string_view kNeedsSchannel =
    "the Windows download module requires the Schannel TLS backend";
// Two arguments: the libcurl result for the initial protocols, then the one for redirect
// protocols.
inline constexpr std::string_view kProtocolRestriction =
    "could not restrict curl protocols: initial={}, redirects={}";
inline constexpr std::string_view kWorkerCreateFailed = "failed to create download worker: {}";
inline constexpr std::string_view kWorkerUnavailable = "download worker is unavailable: {}";
// The text of the poisoning that SnapshotMap reports after a writer threw while holding its lock.
inline constexpr std::string_view kLockPoisoned = "download manager state lock was poisoned";
inline constexpr std::string_view kPartFileNotOpen = "part file is not open";

}  // namespace lumivane_lib::download::messages
