/*
 * Picks the folder for the download cache. The folder remembered in the settings file is reused
 * when check_candidate still accepts it. Otherwise every logical drive is scanned, and the best
 * accepted candidate under compare_candidates is chosen. That choice is written back to the
 * settings file, so later runs start from it, and then returned.
 */
#include <algorithm>
#include <optional>
#include <vector>

#include "ai_tools/cache/cache.h"
#include "ai_tools/cache/cache_log.h"
#include "platform/paths.h"
#include "platform/volume_devices.h"
#include "settings/settings.h"
#include "volume/volume.h"

namespace lumivane_lib::ai_tools::cache {
namespace {

// The remembered folder, or nothing when there is none or the settings file cannot be read.
std::optional<std::string> configured_directory(std::string_view settings_path) {
  auto value = settings::read_ini_value(settings_path, kSettingsSection, kSettingsKey);
  // A missing or unreadable value leads to a drive scan rather than a failure.
  if (value) return *value;
  log().warn("ai_tools config_access_failed technical_error={}",
             volume::os_error_text(value.error()));
  const AiToolsError error =
      AiToolsError::make(codes::kConfigIoFailed, AiToolsErrorKind::ConfigAccessFailed, false);
  log().warn("ai_tools cache_directory_config_read_failed code={} message={}", error.code,
             error.user_message);
  return std::nullopt;
}

// The local application-data folder's candidate and its volume key: the drive that holds the
// helper's data is inspected at LOCALAPPDATA\Corvanta_cache rather than at its root.
struct LocalCandidate {
  std::string directory;
  // The lowercased volume root, compared against each scanned drive's lowercased root.
  std::string volume_key;
};

std::optional<LocalCandidate> local_candidate() {
  auto data = settings::app_data_dir();
  if (!data) return std::nullopt;
  const std::string local = platform::path::parent(*data);
  auto root = volume::volume_root(*data);
  // Without a parent folder or a volume root, the data drive is scanned at its root like any
  // other.
  if (local.empty() || !root) return std::nullopt;
  // The cache folder is placed beside the application-data folder, inside its parent.
  return LocalCandidate{.directory = platform::path::join(local, kCacheFolderName),
                        .volume_key = volume::lowercase_path_text(*root)};
}

common::Expected<std::vector<CacheCandidate>, AiToolsError> scan_drives() {
  auto roots = platform::volume_devices::logical_drive_strings();
  if (!roots) return common::unexpected(config_access_error(roots.error()));
  const auto local = local_candidate();
  std::vector<CacheCandidate> accepted;
  for (const std::string& root : *roots) {
    const bool is_local = local && volume::lowercase_path_text(root) == local->volume_key;
    const std::string directory =
        is_local ? local->directory : platform::path::join(root, kCacheFolderName);
    auto candidate = check_candidate(directory);
    if (candidate) {
      accepted.push_back(std::move(*candidate));
    } else {
      // A rejected drive is only logged at debug level; the scan goes on with the next root.
      log().debug("ai_tools cache_candidate_rejected directory={} code={} message={}", directory,
                  candidate.error().code, candidate.error().user_message);
    }
  }
  // The sort is stable, so candidates that compare equal keep the order in which drives were
  // listed.
  std::stable_sort(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) {
    return compare_candidates(a, b) < 0;
  });
  return accepted;
}

}  // namespace

common::Expected<std::string, AiToolsError> resolve_cache_directory(std::string_view settings_path) {
  if (const auto configured = configured_directory(settings_path)) {
    // A remembered folder that check_candidate now rejects is dropped silently, and the drives are
    // scanned instead.
    if (auto candidate = check_candidate(*configured)) return std::move(candidate->directory);
  }
  auto candidates = scan_drives();
  if (!candidates) return common::unexpected(std::move(candidates.error()));
  // With no drive accepted, resolution fails with CacheDirectoryUnavailable.
  if (candidates->empty()) {
    return common::unexpected(AiToolsError::make(
        codes::kCacheDirectoryUnavailable, AiToolsErrorKind::CacheDirectoryUnavailable, false));
  }
  const CacheCandidate& chosen = candidates->front();
  if (auto written =
          settings::write_ini_value(settings_path, kSettingsSection, kSettingsKey, chosen.directory);
      !written) {
    // A failed write is only logged; the folder is still returned, and the next run will scan
    // again.
    log().warn("ai_tools cache_directory_config_write_failed directory={} error={}",
               chosen.directory, volume::os_error_text(written.error()));
  }
  log().info("ai_tools cache_selected directory={} volume={} media={} available_bytes={}",
             chosen.directory, chosen.volume, to_string(chosen.media), chosen.available_bytes);
  return chosen.directory;
}

}  // namespace lumivane_lib::ai_tools::cache
