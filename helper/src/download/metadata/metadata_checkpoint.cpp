// Checkpoints: the part file reaches the disk first, then the sidecar is replaced through a
// temporary file, so a crash leaves either the old or the new sidecar and never claims bytes
// that were not written.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <span>

#include "download/log.h"
#include "download/metadata/metadata.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process_id.h"

namespace lumivane_lib::download::metadata {

namespace {

// Shared by all threads; fetch_add gives each temporary name its own number even when two names
// fall in one nanosecond.
std::atomic<uint64_t> g_temporary_sequence{1};

// ".metadata-<process id>-<nanoseconds since 1970>-<sequence>.tmp": unique per process and
// checkpoint, so two processes sharing a cache folder never write the same temporary file.
std::string temporary_name() {
  const auto since_epoch = platform::clock().now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return fmt::format(".metadata-{}-{}-{}.tmp", platform::current_process_id(),
                     nanos > 0 ? static_cast<uint64_t>(nanos) : 0,
                     g_temporary_sequence.fetch_add(1));
}

// Syncs before returning, so the later move never publishes a sidecar whose bytes are not yet on
// disk.
platform::Status write_temporary(std::string_view temporary, const std::string& bytes) {
  auto file = platform::create_new_file(temporary);
  if (!file) return file.error();
  if (auto written = file->write_all(std::as_bytes(std::span(bytes))); !written) return written;
  return file->sync();
}

// Steps that may leave a temporary file behind; the caller cleans up after a failure.
platform::Status replace_sidecar(std::string_view metadata_path, const TaskMetadata& metadata,
                                 std::string& temporary) {
  const std::string bytes = serialize(metadata);
  const std::string folder = platform::path::parent(metadata_path);
  const std::string file_name = platform::path::file_name(metadata_path);
  // When parent gives back the path itself, or nothing, there is no folder to hold the temporary
  // file.
  if (folder.empty() || folder == metadata_path) {
    return platform::Error{0, "metadata path has no parent"};
  }
  if (file_name.empty()) return platform::Error{0, "metadata path has no filename"};
  // The temporary sits in the sidecar's own folder, so the move never crosses volumes.
  temporary = platform::path::join(folder, temporary_name());
  if (auto written = write_temporary(temporary, bytes); !written) return written;
  return platform::file_ops::move_file(temporary, metadata_path,
                                       {.replace_existing = true, .write_through = true});
}

void remove_temporary(std::string_view temporary) {
  // Empty means the failure came before a temporary was named, so there is nothing to remove.
  if (temporary.empty()) return;
  auto removed = platform::file_ops::remove_file(temporary);
  // Success or either listed code ends quietly; any other failure is only logged, so write_sidecar
  // still returns the original error.
  if (removed || removed.code() == 2 || removed.code() == 3) return;
  log::logger(log::kMetadataTarget)
      .warn("download metadata_temporary_cleanup_failed path={} os_error={} error={}", temporary,
            log::optional_value(std::optional<uint32_t>(removed.code())), removed.error().message);
}

}  // namespace

DownloadResult<void> sync_part(platform::File& part_file, std::string_view part_path) {
  if (auto synced = part_file.sync(); !synced) {
    return fail(error_from_io(ErrorCode::FileFlushFailed, DownloadFileOperation::SyncPart,
                              part_path, synced.error()));
  }
  return {};
}

// Any failure after the temporary was named removes it before reporting MetadataWriteFailed for
// the sidecar's path.
DownloadResult<void> write_sidecar(std::string_view metadata_path, const TaskMetadata& metadata) {
  std::string temporary;
  auto replaced = replace_sidecar(metadata_path, metadata, temporary);
  if (replaced) return {};
  remove_temporary(temporary);
  return fail(error_from_io(ErrorCode::MetadataWriteFailed, DownloadFileOperation::WriteMetadata,
                            metadata_path, replaced.error()));
}

DownloadResult<void> write_checkpoint(const CheckpointRequest& request) {
  platform::File duplicate;
  if (request.part_file && request.part_file->is_open()) {
    // Syncs go through a duplicate of the caller's part handle, and a failed duplicate counts as a
    // flush failure.
    auto copy = request.part_file->duplicate();
    if (!copy) {
      return fail(error_from_io(ErrorCode::FileFlushFailed, DownloadFileOperation::ClonePartHandle,
                                request.part_path, copy.error()));
    }
    duplicate = std::move(copy).value();
  }
  // Without flush_part or an open part file, no sync happens before the sidecar is written.
  if (request.flush_part && duplicate.is_open()) {
    if (auto synced = sync_part(duplicate, request.part_path); !synced) return synced;
  }
  // A request without metadata ends after the sync.
  if (!request.metadata) return {};
  const TaskMetadata& metadata = *request.metadata;
  if (auto written = write_sidecar(request.metadata_path, metadata); !written) return written;
  auto& logger = log::logger(log::kWorkerTarget);
  // should_log skips summing the segments' committed bytes when debug output is off.
  if (logger.should_log(spdlog::level::debug)) {
    logger.debug(
        "download metadata_checkpoint task_id={} schema_version={} committed_bytes={} "
        "total_bytes={} path={}",
        request.task_id, metadata.schema_version, committed_bytes(metadata.segments),
        metadata.total_bytes, request.metadata_path);
  }
  return {};
}

}  // namespace lumivane_lib::download::metadata
