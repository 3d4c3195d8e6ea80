// Validating a download request and deriving its paths and identity: the URL, the expected
// SHA-256, the Windows file-name rule, the absolute save folder, the four task paths and the
// cache key that names the part file and sidecar across runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/error/error.h"
#include "download/storage/task_paths.h"

namespace lumivane_lib::download::manager {

inline constexpr size_t kMaxPathUnits = 259;  // shorter than MAX_PATH (260)
inline constexpr size_t kMaxFileNameUnits = 255;
inline constexpr size_t kMaxHostFileNameBytes = 255;  // a name's UTF-8 bytes the host keeps

// The trimmed URL when it is an absolute http or https URL with a host; 1002 or 1003 otherwise.
DownloadResult<std::string> validate_url(std::string_view url);
// Exactly 64 hexadecimal digits, either case; 1006 otherwise.
DownloadResult<void> validate_sha256(std::string_view expected_sha256);
// The Windows file-name rule (reserved characters and names, control characters, a trailing
// space or dot, at most 255 UTF-16 units).
bool is_valid_file_name(std::string_view file_name);

// Lexical normalisation without touching the file system: "." dropped, ".." removes the last
// kept name (or stays when there is none), drive or UNC prefix and root kept as they are.
std::string normalize_path(std::string_view path);

// Lower-case hex SHA-256 of the UTF-8 bytes of the normalised final path.
std::string cache_key(std::string_view final_path);

struct ValidatedRequest {
  std::string url;
  TaskPaths paths;
  std::string target_key;  // normalize_path(final_path)
};

// Every check in order (URL, hash, file name, folder, path lengths); the first failure wins.
DownloadResult<ValidatedRequest> validate_request(std::string_view url, std::string_view save_dir,
                                                  std::string_view file_name,
                                                  std::string_view expected_sha256);

// "dl-<milliseconds since 1970>-<sequence>".
std::string make_task_id(uint64_t sequence);

// min(downloaded, total) x 100 / total, at most 100; 0 without a total.
uint32_t progress_percent(uint64_t downloaded, std::optional<uint64_t> total);

}  // namespace lumivane_lib::download::manager
