// Task preparation after a valid probe: the folders, the file-system and free-space checks, the
// decision to resume or start over, the preallocated part file and the first checkpoint.
//
// The part file is opened (and its writer lock taken) before anything on disk is changed, so a
// second process that targets the same file fails with 3010 instead of deleting or rewriting the
// first one's part file. Saved progress is trusted only when the part file exists with the full
// size the sidecar describes.
#include <fmt/format.h>

#include <algorithm>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/metadata/metadata.h"
#include "download/storage/storage.h"
#include "download/worker/resume_plan.h"
#include "download/worker/worker.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/file_sha256.h"
#include "platform/paths.h"
#include "platform/volume_space.h"

namespace lumivane_lib::download::worker {

namespace {

bool exists(const std::string& path) {
  auto present = platform::file_ops::exists(path);
  return present && *present;
}

TaskFacts facts_of(const DownloadTask& task) {
  return TaskFacts{.url = task.url,
                   .final_url = task.effective_url(),
                   .total = task.probe.total.value_or(0),
                   .etag = task.probe.etag,
                   .last_modified = task.probe.last_modified,
                   .expected_sha256 = task.expected_sha256,
                   .range_supported = task.probe.range_supported};
}

// The sidecar when it can be read; a sidecar that exists but cannot be used is only a warning.
std::optional<TaskMetadata> load_sidecar(spdlog::logger& log, const DownloadTask& task) {
  auto loaded = metadata::read_task_metadata(task.paths.metadata_path);
  if (loaded) return std::move(loaded).value();
  if (exists(task.paths.metadata_path)) {
    log.warn("download metadata_invalid task_id={} path={} error={}", task.task_id,
             task.paths.metadata_path, loaded.error().message);
  }
  return std::nullopt;
}

// Whether the held part file has any byte: a part file this task has just created has none.
bool holds_bytes(const platform::File& part) {
  auto length = part.size();
  return !length || *length > 0;
}

// Another run may have published the file between this task's probe and its lock on a fresh
// part file: then the file at the final path has the probed size and the expected digest, and
// this task leaves it to the manager to take (other_run.h) instead of downloading it again. That
// holds at every step of the other run's commit, so a sidecar still there does not count: it
// described the part file that became the published file (the commit renames the part file
// before it removes the sidecar), or one nobody holds. Under this task's lock, that sidecar and
// its own empty part file go; the lock is let go last, so no run that opens the part file next
// loses what it makes to this clean-up.
DownloadResult<void> leave_to_committed(platform::File& part, const TaskPaths& paths,
                                        const TaskFacts& facts) {
  auto published = platform::open_for_read(paths.final_path);
  if (!published) return {};
  auto size = published->size();
  published->close();
  if (!size || *size != facts.total) return {};
  auto digest = platform::file_sha256(paths.final_path);
  if (!digest || *digest != platform::path::ascii_lower(facts.expected_sha256)) return {};
  storage::remove_committed_metadata(paths.metadata_path);
  (void)platform::file_ops::remove_file(paths.part_path);
  part.close();
  storage::remove_empty_cache_directory(paths.cache_dir);
  return fail(error_from_io(
      ErrorCode::TempFileOpenFailed, DownloadFileOperation::OpenPartFile, paths.part_path,
      platform::make_error(platform::win32::kSharingViolation,
                           fmt::format("another run committed {}", paths.final_path))));
}

// Throws away saved progress: the sidecar goes, the held part file is emptied.
DownloadResult<void> discard_partial(platform::File& part, const TaskPaths& paths) {
  if (auto removed =
          storage::remove_file(paths.metadata_path, DownloadFileOperation::RemoveMetadata);
      !removed) {
    return removed;
  }
  if (auto emptied = part.set_length(0); !emptied) {
    return fail(error_from_io(ErrorCode::FinalizeFailed, DownloadFileOperation::RemovePart,
                              paths.part_path, emptied.error()));
  }
  return {};
}

DownloadResult<void> check_space(const DownloadTask& task, const DownloadConfig& config,
                                 const std::string& folder, const std::string& volume,
                                 spdlog::logger& log) {
  auto allocated = storage::query_allocation_size(task.paths.part_path);
  if (!allocated) return fail(allocated.error());
  const uint64_t total = *task.probe.total;
  auto required = storage::required_disk_bytes(total, *allocated, config.disk_reserve);
  if (!required) return fail(required.error());
  auto available = platform::volume_space::free_bytes_available(folder);
  if (!available) {
    return fail(error_from_io(ErrorCode::FilePreallocFailed, DownloadFileOperation::DiskSpace,
                              volume, available.error()));
  }
  if (auto enough = storage::check_disk_space(*available, *required, volume); !enough) {
    return enough;
  }
  log.debug(
      "download disk_space_checked task_id={} volume={} available={} allocated={} required={} "
      "total={}",
      task.task_id, volume, *available, *allocated, *required, total);
  return {};
}

DownloadResult<void> size_part(platform::File& part, const std::string& path, uint64_t total) {
  if (total > static_cast<uint64_t>(INT64_MAX)) {
    return fail(DownloadError::make(ErrorCode::FileSizeUnsupported,
                                    std::string(messages::kFileSizeNotRepresentable)));
  }
  if (auto sized = part.set_length(total); !sized) {
    return fail(error_from_io(ErrorCode::FilePreallocFailed, DownloadFileOperation::SetEndOfFile,
                              path, sized.error()));
  }
  return {};
}

// What preparation decided: the metadata to work from and, when saved progress was thrown
// away, why.
struct ResumeDecision {
  TaskMetadata metadata;
  std::optional<std::string> reset_reason;
};

// Resumes the loaded sidecar when it matches and its part file exists with the full size;
// otherwise discards the partial files and plans afresh.
DownloadResult<ResumeDecision> decide_resume(const std::optional<TaskMetadata>& loaded,
                                             const TaskFacts& facts, platform::File& part,
                                             bool part_existed, bool partial_present,
                                             const TaskPaths& paths, const DownloadConfig& config) {
  std::optional<TaskMetadata> matched = match_resume_metadata(loaded, facts);
  if (matched) {
    auto length = part.size();
    if (!part_existed || !length || *length != facts.total) matched.reset();
  }
  if (matched) return ResumeDecision{std::move(*matched), std::nullopt};
  if (partial_present) {
    if (auto discarded = discard_partial(part, paths); !discarded) return fail(discarded.error());
  }
  const bool unresumable = has_unresumable_progress(loaded, facts.range_supported) == 1;
  return ResumeDecision{
      build_task_metadata(facts, plan_segments(facts.total, facts.range_supported,
                                               config.segment_size, config.max_segments)),
      resume_reset_reason(partial_present, unresumable)};
}

void log_decision(spdlog::logger& log, const std::string& task_id, const ResumeDecision& decision,
                  uint64_t total) {
  const uint64_t committed = committed_bytes(decision.metadata.segments);
  if (decision.reset_reason) {
    log.warn("download resume_reset task_id={} reason={} committed_bytes=0 total_bytes={}", task_id,
             *decision.reset_reason, total);
  } else if (committed > 0) {
    log.info(
        "download resume_found task_id={} committed_bytes={} total_bytes={} remaining_bytes={}",
        task_id, committed, total, total - std::min(committed, total));
  }
}

}  // namespace

DownloadResult<void> Worker::prepare_task(const std::string& task_id) {
  DownloadTask* task = find_task(task_id);
  if (!task) {
    return fail(
        DownloadError::make(ErrorCode::TaskNotFound, std::string(messages::kWorkerTaskNotFound)));
  }
  if (!task->probe.total) {
    return fail(DownloadError::make(ErrorCode::ContentLengthMissing,
                                    std::string(messages::kMissingProbedSize)));
  }
  const TaskPaths& paths = task->paths;
  const std::string folder = platform::path::parent(paths.final_path);
  if (folder.empty() || folder == paths.final_path) {
    return fail(
        DownloadError::make(ErrorCode::InvalidSaveDir, std::string(messages::kFinalPathNoParent)));
  }
  if (auto made = storage::ensure_cache_directory(folder, paths.cache_dir); !made) return made;
  storage::remove_leftovers(paths.cache_dir, paths.metadata_path);
  auto volume = platform::volume_space::volume_root(folder);
  if (!volume) {
    return fail(error_from_io(ErrorCode::FilePreallocFailed,
                              DownloadFileOperation::ResolveVolumeRoot, folder, volume.error()));
  }
  auto fat32 = storage::detect_filesystem(folder);
  if (!fat32) return fail(fat32.error());
  if (auto fits = storage::check_file_size_limit(*task->probe.total, *fat32); !fits) return fits;

  // The writer lock comes first: nothing on disk changes, and nothing there is read, unless this
  // task holds the part file that has the name; what another run left before is judged under it.
  auto part = storage::open_part_in_cache(folder, paths);
  if (!part) return fail(part.error());
  const bool part_existed = holds_bytes(*part);
  const TaskFacts facts = facts_of(*task);
  if (!part_existed) {
    if (auto taken = leave_to_committed(*part, paths, facts); !taken) return taken;
  }
  const std::optional<TaskMetadata> loaded = load_sidecar(log_, *task);
  const bool partial_present = part_existed || exists(paths.metadata_path);
  auto decision =
      decide_resume(loaded, facts, *part, part_existed, partial_present, paths, config_);
  if (!decision) return fail(decision.error());
  log_decision(log_, task_id, *decision, facts.total);
  if (auto space = check_space(*task, config_, folder, *volume, log_); !space) {
    // A part file this run created holds nothing yet: it goes, so no empty file stays behind.
    if (!part_existed) {
      (void)platform::file_ops::remove_file(paths.part_path);
      part->close();
    }
    return space;
  }
  if (auto sized = size_part(*part, paths.part_path, facts.total); !sized) return sized;
  log_.debug("download part_preallocated task_id={} path={} total_bytes={}", task_id,
             paths.part_path, facts.total);
  store_prepared(*task, std::move(part).value(), std::move(decision->metadata));
  if (auto checkpoint = checkpoint_task(task_id); !checkpoint) return checkpoint;
  publish_snapshot(task_id);
  return {};
}

void Worker::store_prepared(DownloadTask& task, platform::File part, TaskMetadata metadata) {
  const uint64_t committed = committed_bytes(metadata.segments);
  // A reopened (and perhaps truncated or rewritten) part file is hashed from its first byte.
  task.plan.digest = {};
  task.plan.part_file = std::move(part);
  task.plan.completed_segments = storage::completed_segment_ids(metadata.segments);
  task.plan.committed = CommittedRanges::from_segments(metadata.segments);
  task.downloaded_bytes = committed;
  const uint64_t planned = metadata.segments.size();
  uint64_t limit = std::max<uint64_t>(1, std::min<uint64_t>(config_.max_segments, planned));
  if (task.retry.consecutive_failures != 0) {
    limit = task.retry.concurrency_limit == 0 ? 1 : std::min(limit, task.retry.concurrency_limit);
  }
  task.retry.concurrency_limit = limit;
  task.plan.metadata = std::move(metadata);
  task.speed_sample_at = platform::clock().steady_now();
  task.speed_sample_bytes = committed;
}

}  // namespace lumivane_lib::download::worker
