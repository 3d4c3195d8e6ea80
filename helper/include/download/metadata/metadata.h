// The resume sidecar "<cache key>.dat": its exact bytes, its strict reading, and checkpoints
// that flush the part file and then replace the sidecar atomically.
#pragma once

#include <string>
#include <string_view>

#include "download/error/error.h"
#include "download/metadata/task_metadata.h"
#include "platform/file.h"
#include "platform/result.h"

namespace lumivane_lib::download::metadata {

// Pretty-printed JSON: every key in its fixed order (absent values as null), two-space indent,
// ": " between key and value, no final newline.
std::string serialize(const TaskMetadata& metadata);

// Reads sidecar bytes strictly: one JSON object, required keys present, numbers unsigned
// integers in range, no key twice, schema_version 2; unknown keys are ignored. A failure is
// Win32 error 13 (invalid data) with a text naming the missing, duplicate or mistyped key, or
// "unsupported metadata schema".
platform::Result<TaskMetadata> parse(std::string_view bytes);

// The sidecar at `metadata_path`; a file error comes back as it is (2 when there is none).
platform::Result<TaskMetadata> read_task_metadata(std::string_view metadata_path);

// Flushes the part file to disk: "3007 FILE_FLUSH_FAILED", tag sync_part, on failure.
DownloadResult<void> sync_part(platform::File& part_file, std::string_view part_path);

// Writes the sidecar through a new temporary file in its folder (flushed, then moved over the
// sidecar with write-through); any failure removes the temporary file, leaves the previous
// sidecar untouched and is "1201 METADATA_WRITE_FAILED", tag write_metadata.
DownloadResult<void> write_sidecar(std::string_view metadata_path, const TaskMetadata& metadata);

// One checkpoint of a task, as the worker hands it over.
struct CheckpointRequest {
  std::string_view task_id = {};
  // The task's metadata; nothing is written for a task that has not been prepared.
  const TaskMetadata* metadata = nullptr;
  std::string_view metadata_path = {};
  // The open part file, when there is one, and its path.
  const platform::File* part_file = nullptr;
  std::string_view part_path = {};
  // Flush the part file first, so the sidecar never claims bytes that are not on disk.
  bool flush_part = false;
};

DownloadResult<void> write_checkpoint(const CheckpointRequest& request);

}  // namespace lumivane_lib::download::metadata
