// The package cache folder: a "Corvanta_cache" folder on one fixed, internal volume with a drive
// letter, at least 64 MiB free and a working test write. The folder remembered in the settings
// file comes first (when it still passes the checks); otherwise every drive is inspected and the
// best one is remembered.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai_tools/error.h"
#include "common/expected.h"
#include "platform/result.h"

namespace lumivane_lib::ai_tools::cache {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::cache";
inline constexpr std::string_view kCacheFolderName = "Corvanta_cache";
inline constexpr std::string_view kSettingsSection = "AiTools";
inline constexpr std::string_view kSettingsKey = "CacheDirectory";
inline constexpr uint64_t kFreeSpaceMargin = 64ull * 1024 * 1024;
inline constexpr std::string_view kProbeText = "Corvanta cache write test";

// In order of preference.
enum class CacheMedia : uint8_t { Ssd = 0, Unknown = 1, Hdd = 2 };
std::string_view to_string(CacheMedia media);

struct CacheCandidate {
  std::string directory;
  std::string volume;
  uint64_t available_bytes = 0;
  bool existed = false;
  CacheMedia media = CacheMedia::Unknown;
};

// The chosen cache folder (which may not exist yet), or the reason none could be chosen.
common::Expected<std::string, AiToolsError> resolve_cache_directory(std::string_view settings_path);

// Whether the folder can serve as the cache; the first failing test rejects it.
common::Expected<CacheCandidate, AiToolsError> check_candidate(std::string_view directory);

// SSD before unknown before HDD, then an existing folder first, then more free bytes, then the
// folder path's components in ascending order.
std::weak_ordering compare_candidates(const CacheCandidate& a, const CacheCandidate& b);

// Creates the folder, writes, flushes and deletes a probe file in it, and removes the folder
// again when it did not exist before and is empty.
common::Expected<void, AiToolsError> probe_write(std::string_view directory, bool existed);

// Logs the OS error at warn and gives CACHE_IO_FAILED.
AiToolsError config_access_error(const platform::Error& os_error);

}  // namespace lumivane_lib::ai_tools::cache
