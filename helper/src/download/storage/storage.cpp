/*
 * Handles the disk side of a download. It makes the save and cache folders, opens and sizes the
 * part file, and checks file-system limits and free space. It also moves and removes files and
 * clears stale entries from the cache folder. Folder work is retried, up to kFolderAttempts tries,
 * when "not found" errors show a concurrent run removed a folder. open_part_in_cache rebuilds the
 * cache folder between its attempts. Failures become a DownloadError tagged with the failing file
 * operation, while cleanup helpers only log.
 */
#include "download/storage/storage.h"

#include <fmt/format.h>

#include "download/log.h"
#include "download/manager/messages.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/leftovers.h"
#include "platform/paths.h"

namespace lumivane_lib::download::storage {

namespace {

// Both a missing file and a missing path count as "not found".
bool is_not_found(uint32_t code) {
  return code == platform::win32::kFileNotFound || code == platform::win32::kPathNotFound;
}

// A code of 0 means no OS error was recorded, logged as an absent value.
std::optional<uint32_t> os_code(const platform::Error& error) {
  return error.code != 0 ? std::optional<uint32_t>(error.code) : std::nullopt;
}

// Makes a folder with its parents; again when another run removed it (or one above) meanwhile.
DownloadResult<void> make_folder(std::string_view folder) {
  platform::Status created = platform::file_ops::create_directories(folder);
  // Retries only while the failure is "not found", making at most kFolderAttempts calls in all.
  for (int attempt = 1; !created && is_not_found(created.code()) && attempt < kFolderAttempts;
       ++attempt) {
    created = platform::file_ops::create_directories(folder);
  }
  if (!created) {
    return fail(error_from_io(ErrorCode::CreateDirectoryFailed,
                              DownloadFileOperation::CreateDirectory, folder, created.error()));
  }
  return {};
}

}  // namespace

DownloadResult<void> ensure_cache_directory(std::string_view save_dir, std::string_view cache_dir) {
  // The save folder is made before the cache folder.
  if (auto made = make_folder(save_dir); !made) return made;
  // Another run's commit removes the cache folder once it is empty, perhaps between its making
  // here and its hiding: it is hidden once it stands again. Still gone after that, it has nothing
  // to hide, and whoever makes it next hides it.
  platform::Status hidden;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    if (auto made = make_folder(cache_dir); !made) return made;
    hidden = platform::file_ops::mark_hidden(cache_dir);
    // Stops on success or on any error other than "not found".
    if (hidden || !is_not_found(hidden.code())) break;
  }
  // A hiding failure other than "not found" is only logged; the folder stays usable.
  if (!hidden && !is_not_found(hidden.code())) {
    log::logger(log::kStorageTarget)
        .warn("download cache_directory_hide_failed path={} os_error={} error={}", cache_dir,
              log::optional_value(os_code(hidden.error())), hidden.error().message);
  }
  return {};
}

DownloadResult<platform::File> open_part_in_cache(std::string_view save_dir, const TaskPaths& paths) {
  for (int attempt = 1;; ++attempt) {
    auto part = platform::open_part_file(paths.part_path);
    if (part) return std::move(part).value();
    // Other errors fail at once; after the kFolderAttempts-th open, the last "not found" is
    // reported.
    if (!is_not_found(part.code()) || attempt == kFolderAttempts) {
      return fail(error_from_io(ErrorCode::TempFileOpenFailed, DownloadFileOperation::OpenPartFile,
                                paths.part_path, part.error()));
    }
    log::logger(log::kStorageTarget)
        .info("download cache_directory_recreated path={} attempt={}", paths.cache_dir, attempt + 1);
    if (auto made = ensure_cache_directory(save_dir, paths.cache_dir); !made) return fail(made.error());
  }
}

// Yields the path only for a FileInUse error raised while opening the part file, compared through
// its operation tag string.
std::optional<std::string> part_held_elsewhere(const DownloadError& error) {
  if (error.code != ErrorCode::FileInUse || !error.details.path ||
      error.details.file_operation !=
          std::string(file_operation_tag(DownloadFileOperation::OpenPartFile))) {
    return std::nullopt;
  }
  return error.details.path;
}

DownloadResult<bool> detect_filesystem(std::string_view path) {
  auto name = platform::file_ops::file_system_name(path);
  if (!name) {
    return fail(error_from_io(ErrorCode::FilePreallocFailed,
                              DownloadFileOperation::FilesystemDetect, path, name.error()));
  }
  // Case-insensitive, so "fat32" also counts as FAT32.
  return platform::path::ascii_upper(*name) == "FAT32";
}

DownloadResult<void> check_file_size_limit(uint64_t total, bool fat32) {
  // Only FAT32 volumes impose kFat32MaxFileBytes; any other file system passes.
  if (fat32 && total > kFat32MaxFileBytes) {
    return fail(DownloadError::make(ErrorCode::FilesystemFileSizeLimit,
                                    std::string(messages::kFat32Limit)));
  }
  return {};
}

DownloadResult<uint64_t> query_allocation_size(std::string_view part_path) {
  auto present = platform::file_ops::exists(part_path);
  // A missing part file, or a failed existence query, counts as nothing allocated yet.
  if (!present || !*present) return uint64_t{0};
  auto allocated = platform::file_ops::allocation_size(part_path);
  if (!allocated) {
    return fail(error_from_io(ErrorCode::FilePreallocFailed,
                              DownloadFileOperation::QueryAllocationSize, part_path,
                              allocated.error()));
  }
  return *allocated;
}

DownloadResult<uint64_t> required_disk_bytes(uint64_t total, uint64_t allocated, uint64_t reserve) {
  // Clamped at 0 when allocation exceeds total; e.g. total 100, allocated 40 and reserve 10 give
  // 70 bytes required.
  const uint64_t missing = total - std::min(allocated, total);
  if (missing > UINT64_MAX - reserve) {
    return fail(DownloadError::make(ErrorCode::FileSizeUnsupported,
                                    std::string(messages::kFileSizeOverflow)));
  }
  return missing + reserve;
}

DownloadResult<void> check_disk_space(uint64_t available, uint64_t required,
                                      std::string_view volume) {
  if (available >= required) return {};
  DownloadError error = DownloadError::make(
      ErrorCode::DiskFull, fmt::format(fmt::runtime(messages::kDiskFull), available, required));
  // Tags the error with the disk-space operation and the volume, like errors from error_from_io.
  error.details.file_operation = std::string(file_operation_tag(DownloadFileOperation::DiskSpace));
  error.details.path = std::string(volume);
  return fail(std::move(error));
}

DownloadResult<platform::File> preallocate_part(std::string_view part_path, uint64_t total) {
  auto file = platform::open_part_file(part_path);
  if (!file) {
    return fail(error_from_io(ErrorCode::TempFileOpenFailed, DownloadFileOperation::OpenPartFile,
                              part_path, file.error()));
  }
  // Sizes above INT64_MAX are refused before the file's length is set to total.
  if (total > static_cast<uint64_t>(INT64_MAX)) {
    return fail(DownloadError::make(ErrorCode::FileSizeUnsupported,
                                    std::string(messages::kFileSizeNotRepresentable)));
  }
  if (auto sized = file->set_length(total); !sized) {
    return fail(error_from_io(ErrorCode::FilePreallocFailed, DownloadFileOperation::SetEndOfFile,
                              part_path, sized.error()));
  }
  return std::move(file).value();
}

std::set<uint32_t> completed_segment_ids(const std::vector<SegmentMetadata>& segments) {
  std::set<uint32_t> ids;
  for (const SegmentMetadata& segment : segments) {
    // A segment counts as complete only once its committed end has reached its exclusive end.
    if (segment.committed_end == segment.end_exclusive) ids.insert(segment.id);
  }
  return ids;
}

platform::Status move_file(std::string_view from, std::string_view to, bool replace) {
  return platform::file_ops::move_file(from, to,
                                       {.replace_existing = replace, .write_through = true});
}

DownloadResult<void> remove_file(std::string_view path, DownloadFileOperation tag) {
  auto removed = platform::file_ops::remove_file(path);
  // A file that is already absent counts as removed.
  if (removed || is_not_found(removed.code())) return {};
  return fail(error_from_io(ErrorCode::FinalizeFailed, tag, path, removed.error()));
}

std::string candidate_name(std::string_view file_name, uint32_t n) {
  // An empty name becomes "download"; e.g. "a.tar.gz" with 2 gives "a.tar (2).gz", ".bashrc" gives
  // ".bashrc (2)" and "readme" gives "readme (2)".
  const std::string name = file_name.empty() ? std::string("download") : std::string(file_name);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}).{}", name.substr(0, dot), n, name.substr(dot + 1));
}

void remove_committed_metadata(std::string_view metadata_path) {
  auto removed = remove_file(metadata_path, DownloadFileOperation::RemoveCommittedMetadata);
  if (removed) return;
  log::logger(log::kStorageTarget)
      .warn("download committed_metadata_cleanup_failed path={} os_error={} error={}",
            metadata_path, log::optional_value(removed.error().details.os_error),
            removed.error().message);
}

void remove_empty_cache_directory(std::string_view cache_dir) {
  auto& logger = log::logger(log::kStorageTarget);
  auto removed = platform::file_ops::remove_empty_directory(cache_dir);
  if (removed) {
    logger.debug("download empty_cache_directory_removed path={}", cache_dir);
    return;
  }
  const uint32_t code = removed.code();
  // "Not found" and "not empty" are expected outcomes and left silent; another task may still hold
  // files there.
  if (is_not_found(code) || code == platform::win32::kDirNotEmpty) return;
  logger.warn("download empty_cache_directory_cleanup_failed path={} os_error={} error={}",
              cache_dir, log::optional_value(os_code(removed.error())), removed.error().message);
}

// A task creates its part file before it writes its sidecar, and a run that finds a sidecar
// without its part file starts that download over, so such a sidecar serves nobody.
void remove_leftovers(std::string_view cache_dir, std::string_view own_metadata_path) {
  auto& logger = log::logger(log::kStorageTarget);
  // Removes files named ".metadata-" plus two number fields and ".tmp", logging each removed path.
  for (const std::string& removed :
       platform::leftovers::sweep(cache_dir, {.prefix = ".metadata-",
                                              .suffix = ".tmp",
                                              .fields = {platform::leftovers::Field::Number,
                                                         platform::leftovers::Field::Number}})) {
    logger.info("download leftover_removed path={}", removed);
  }
  auto sidecars = platform::find_files::find(platform::path::join(cache_dir, "*.dat"));
  // A failed search ends the sweep without an error.
  if (!sidecars) return;
  for (const auto& sidecar : *sidecars) {
    // The task's own sidecar is never removed.
    if (sidecar.is_directory() || platform::path::equal_names(sidecar.path, own_metadata_path)) continue;
    // Replaces the four-character ".dat" ending with ".part", e.g. "x.dat" becomes "x.part".
    const std::string part = sidecar.path.substr(0, sidecar.path.size() - 4) + ".part";
    auto present = platform::file_ops::exists(part);
    // Removed only when the existence query succeeds and reports the part file absent; an unknown
    // answer keeps the sidecar.
    if (!present || *present) continue;
    // A sidecar that cannot be removed is skipped without logging.
    if (platform::file_ops::remove_file(sidecar.path)) {
      logger.info("download leftover_removed path={}", sidecar.path);
    }
  }
}

}  // namespace lumivane_lib::download::storage
