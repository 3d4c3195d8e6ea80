// The part file's life on disk: the hidden cache folder, the FAT32 size limit, free-space
// arithmetic, preallocation, and the commit of a verified part file to its final name (or to a
// numbered free name when the final one cannot be replaced).
#pragma once

#include <optional>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "download/error/error.h"
#include "download/metadata/task_metadata.h"
#include "download/storage/task_paths.h"
#include "platform/file.h"
#include "platform/result.h"

namespace lumivane_lib::download::storage {

// The largest file a FAT32 volume can hold: 4 GiB - 1.
inline constexpr uint64_t kFat32MaxFileBytes = 4294967295ull;
// How many numbered names a commit tries after the final name.
inline constexpr uint32_t kMaxCommitCandidates = 9999;

// How many times in all a run makes a shared folder and puts its own entry in it, when another
// run keeps removing the folder, found empty, in between.
inline constexpr int kFolderAttempts = 3;

// Creates save_dir and cache_dir with their parents ("3001 CREATE_DIRECTORY_FAILED") and hides
// the cache folder; a folder that cannot be hidden is only a warning. A parent that another run
// removed (found empty) while the chain was being made is made again.
DownloadResult<void> ensure_cache_directory(std::string_view save_dir, std::string_view cache_dir);

// Opens the part file in the cache folder that ensure_cache_directory made, taking its writer
// lock ("3003 TEMP_FILE_OPEN_FAILED", or "3010 FILE_IN_USE" while another run holds it). Another
// run's commit removes the cache folder when it finds it empty, perhaps right between this run's
// making it and opening the part file in it: a folder gone meanwhile is made again.
DownloadResult<platform::File> open_part_in_cache(std::string_view save_dir, const TaskPaths& paths);

// The part file, when `error` is open_part_in_cache's refusal because another run holds it.
std::optional<std::string> part_held_elsewhere(const DownloadError& error);

// Removes what killed runs left in the cache folder: sidecar temporaries whose writer no longer
// runs, and sidecars without their part file (a download committed before its sidecar was
// removed). The sidecar `own_metadata_path` of the task being prepared stays for its resume
// decision. Best effort.
void remove_leftovers(std::string_view cache_dir, std::string_view own_metadata_path);

// Whether the volume holding the path is FAT32 ("3004 FILE_PREALLOC_FAILED", tag
// filesystem_detect, when that cannot be told).
DownloadResult<bool> detect_filesystem(std::string_view path);

// "3009 FILESYSTEM_FILE_SIZE_LIMIT" for a file of 4 GiB or more on FAT32.
DownloadResult<void> check_file_size_limit(uint64_t total, bool fat32);

// Bytes allocated on disk for the part file; 0 when it does not exist.
DownloadResult<uint64_t> query_allocation_size(std::string_view part_path);

// total - min(allocated, total) + reserve, or "2504 FILE_SIZE_UNSUPPORTED" on overflow.
DownloadResult<uint64_t> required_disk_bytes(uint64_t total, uint64_t allocated, uint64_t reserve);

// "3005 DISK_FULL" "available={}, required={}" (tag disk_space, the volume as path) when
// `available` is smaller than `required`.
DownloadResult<void> check_disk_space(uint64_t available, uint64_t required,
                                      std::string_view volume);

// Opens the part file (created when missing, never truncated, no second writer) and sets its
// length to `total`, cutting or extending it.
DownloadResult<platform::File> preallocate_part(std::string_view part_path, uint64_t total);

// Ids of the segments whose committed_end reached their end.
std::set<uint32_t> completed_segment_ids(const std::vector<SegmentMetadata>& segments);

// The durable move of the platform, with or without replacing the target.
platform::Status move_file(std::string_view from, std::string_view to, bool replace);

// Deletes a file; one that does not exist counts as deleted. Other failures are
// "3008 FINALIZE_FAILED" with the given tag (through the file-error mapping).
DownloadResult<void> remove_file(std::string_view path, DownloadFileOperation tag);

// The n-th numbered variant of a file name: "pkg (3).msix", "archive.tar (1).gz", ".env (1)",
// "README (1)"; an empty name counts as "download".
std::string candidate_name(std::string_view file_name, uint32_t n);

// Moves the verified part file to its final path, or to the first free numbered name when the
// final path cannot be replaced, then removes the sidecar and an empty cache folder. Returns the
// path the file landed under, which callers must use from then on.
DownloadResult<std::string> commit_final(const TaskPaths& paths);

// Best-effort clean-up after a commit: failures are logged, never returned.
void remove_committed_metadata(std::string_view metadata_path);
void remove_empty_cache_directory(std::string_view cache_dir);

}  // namespace lumivane_lib::download::storage
