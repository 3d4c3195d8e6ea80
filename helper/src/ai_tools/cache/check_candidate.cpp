/*
 * Decides whether a folder can hold the download cache and how good a place it is. check_candidate
 * first requires the cache folder name. It then requires a fixed volume whose root is a plain
 * drive letter, backed by a non-removable device on an internal bus. Finally it needs free space
 * of at least kFreeSpaceMargin and a successful write probe. The resulting CacheCandidate records
 * the device's medium and whether the folder already existed. compare_candidates orders candidates
 * by medium, then existing folders, then more free space, then path components.
 */
#include <algorithm>

#include "ai_tools/cache/cache.h"
#include "ai_tools/cache/cache_log.h"
#include "common/unicode.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "platform/volume_devices.h"
#include "volume/volume.h"

namespace lumivane_lib::ai_tools::cache {
namespace {

namespace devices = platform::volume_devices;
using devices::BusType;

AiToolsError rejection(std::string_view code, AiToolsErrorKind kind, bool retryable = false) {
  return AiToolsError::make(code, kind, retryable);
}

bool is_cache_folder_name(std::string_view directory) {
  const std::string name = platform::path::file_name(directory);
  // The length check comes first and the comparison ignores ASCII case only, so
  // "corvanta_CACHE"-style variants of kCacheFolderName pass.
  return name.size() == kCacheFolderName.size() &&
         platform::path::ascii_lower(name) == platform::path::ascii_lower(kCacheFolderName);
}

// "\\.\X:" for a root of the drive-letter form ("X:" or "X:\" after a \\?\ or \\.\ prefix).
// A volume mounted on a folder ("C:\Mounts\Data\") is not of that form: its device is not the
// one behind the drive letter the text begins with.
std::optional<std::string> device_path_of(std::string_view root) {
  std::string text = common::trim_white_space(root);
  for (std::string_view prefix : {"\\\\?\\", "\\\\.\\"}) {
    if (text.starts_with(prefix)) {
      // Only the first prefix found is stripped.
      text.erase(0, prefix.size());
      break;
    }
  }
  const bool letter = text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') ||
                                          (text[0] >= 'a' && text[0] <= 'z'));
  const bool root_only = text.size() == 2 || (text.size() == 3 && text[2] == '\\');
  // "\\?\C:\" becomes "C:\" and yields "\\.\C:". "D:" yields "\\.\D:". "C:\Mounts\Data\" is longer
  // than three characters and yields nothing.
  if (!letter || text[1] != ':' || !root_only) return std::nullopt;
  return "\\\\.\\" + text.substr(0, 2);
}

bool internal_bus(BusType bus) {
  switch (bus) {
    case BusType::Scsi: case BusType::Atapi: case BusType::Ata: case BusType::Ssa:
    case BusType::Fibre: case BusType::Raid: case BusType::Iscsi: case BusType::Sas:
    case BusType::Sata: case BusType::Virtual: case BusType::FileBackedVirtual:
    case BusType::Spaces: case BusType::Nvme: case BusType::Scm: case BusType::Ufs:
    case BusType::NvmeOf:
      return true;
    default:
      return false;
  }
}

// The device under the volume: internal or not, and its medium.
common::Expected<CacheMedia, AiToolsError> inspect_device(const std::string& root,
                                                          const std::string& device_path) {
  auto device = devices::Device::open(device_path);
  if (!device) return common::unexpected(config_access_error(device.error()));
  auto descriptor = device->descriptor();
  if (!descriptor) return common::unexpected(config_access_error(descriptor.error()));
  // A removable medium is rejected even on an internal bus, and a bus not listed in internal_bus
  // is rejected even when the medium is fixed.
  if (descriptor->removable_media || !internal_bus(descriptor->bus_type)) {
    return common::unexpected(
        rejection(codes::kCacheVolumeExternal, AiToolsErrorKind::CacheVolumeExternal));
  }
  auto penalty = device->incurs_seek_penalty();
  const CacheMedia media =
      !penalty ? CacheMedia::Unknown : (*penalty ? CacheMedia::Hdd : CacheMedia::Ssd);
  if (auto closed = device->close(); !closed) {
    // A failed close is only logged; the medium is already known, so the candidate still stands.
    log().debug("ai_tools cache_volume_handle_close_failed volume={} error={}", root,
                volume::os_error_text(closed.error()));
  }
  return media;
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      // Separators are not kept and empty parts are dropped, so "C:\a\\b" and "C:/a/b" compare
      // equal in the final tiebreak.
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

std::string_view to_string(CacheMedia media) {
  switch (media) {
    case CacheMedia::Ssd: return "Ssd";
    case CacheMedia::Unknown: return "Unknown";
    case CacheMedia::Hdd: return "Hdd";
  }
  // Reached only for a value outside the three named enumerators.
  return "Unknown";
}

common::Expected<CacheCandidate, AiToolsError> check_candidate(std::string_view directory) {
  if (!is_cache_folder_name(directory)) {
    return common::unexpected(
        rejection(codes::kCacheDirectoryInvalid, AiToolsErrorKind::CacheDirectoryInvalid));
  }
  const std::string parent = platform::path::parent(directory);
  // A directory with no parent, such as a bare root, has its volume looked up from itself.
  auto root = volume::volume_root(parent.empty() ? directory : std::string_view(parent));
  if (!root) return common::unexpected(config_access_error(root.error()));
  if (platform::system_info::drive_type(*root) != platform::system_info::DriveType::Fixed) {
    return common::unexpected(
        rejection(codes::kCacheVolumeNotFixed, AiToolsErrorKind::CacheVolumeNotFixed));
  }
  const auto device_path = device_path_of(*root);
  if (!device_path) {
    log().warn("ai_tools cache_volume_device_path_unsupported root={} normalized=none", *root);
    return common::unexpected(
        rejection(codes::kCacheVolumeUnsupported, AiToolsErrorKind::CacheVolumeUnsupported));
  }
  log().info("ai_tools inspect_volume_resolved root={} device_path={}", *root, *device_path);
  auto media = inspect_device(*root, *device_path);
  // The device is inspected before free space is measured, so an external drive reports
  // CacheVolumeExternal even when it is full.
  if (!media) return common::unexpected(std::move(media.error()));

  auto available = volume::free_bytes_available(directory);
  if (!available) return common::unexpected(config_access_error(available.error()));
  if (*available < kFreeSpaceMargin) {
    log().debug("ai_tools cache_space_below_margin volume={} available={} required={}", *root,
                *available, kFreeSpaceMargin);
    // Low space is the one rejection here marked retryable; the others are final for this folder.
    return common::unexpected(
        rejection(codes::kCacheDiskSpaceLow, AiToolsErrorKind::CacheDiskSpaceLow, true));
  }
  // Existence is recorded before probing, so probe_write removes only a folder this check made
  // itself.
  const bool existed = volume::path_exists(directory);
  if (auto probed = probe_write(directory, existed); !probed) {
    return common::unexpected(std::move(probed.error()));
  }
  return CacheCandidate{.directory = std::string(directory),
                        .volume = *root,
                        .available_bytes = *available,
                        .existed = existed,
                        .media = *media};
}

std::weak_ordering compare_candidates(const CacheCandidate& a, const CacheCandidate& b) {
  // Media compare by their enumerator order in CacheMedia.
  if (a.media != b.media) return a.media <=> b.media;
  if (a.existed != b.existed) return a.existed ? std::weak_ordering::less : std::weak_ordering::greater;
  if (a.available_bytes != b.available_bytes) {
    // More free bytes sort earlier: 50 GB before 20 GB.
    return a.available_bytes > b.available_bytes ? std::weak_ordering::less
                                                 : std::weak_ordering::greater;
  }
  const auto left = components(a.directory);
  const auto right = components(b.directory);
  // A final tiebreak on std::string components, so it is case-sensitive and makes the order total
  // for distinct paths.
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                right.end());
}

}  // namespace lumivane_lib::ai_tools::cache
