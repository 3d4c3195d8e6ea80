// The final commit: a rename on the same volume, never a copy. When the final name cannot be
// replaced (a file there is in use, read-only, or a folder), the file lands under the first free
// numbered name and the caller learns which.
#include <fmt/format.h>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/storage/storage.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace lumivane_lib::download::storage {

namespace {

bool already_exists(uint32_t code) {
  return code == platform::win32::kFileExists || code == platform::win32::kAlreadyExists;
}

std::optional<uint32_t> os_code(const platform::Error& error) {
  return error.code != 0 ? std::optional<uint32_t>(error.code) : std::nullopt;
}

DownloadError candidates_exhausted(const TaskPaths& paths, const platform::Error& first) {
  DownloadError error = DownloadError::make(ErrorCode::FinalizeFailed,
                                            std::string(messages::kCommitCandidatesExhausted));
  error.details.file_operation = std::string(file_operation_tag(DownloadFileOperation::Finalize));
  error.details.path = paths.final_path;
  if (first.code != 0) error.details.os_error = static_cast<int32_t>(first.code);
  error.details.os_message = first.message;
  error.details.source = fmt::format("requested target failed: {}", first.message);
  return error;
}

// Tries "stem (1).ext" to "stem (9999).ext" beside the final path, never replacing anything.
DownloadResult<std::string> commit_unique(const TaskPaths& paths, const platform::Error& first) {
  const std::string folder = platform::path::parent(paths.final_path);
  const std::string file_name = platform::path::file_name(paths.final_path);
  for (uint32_t n = 1; n <= kMaxCommitCandidates; ++n) {
    std::string candidate = platform::path::join(folder, candidate_name(file_name, n));
    auto moved = move_file(paths.part_path, candidate, /*replace=*/false);
    if (moved) return candidate;
    if (already_exists(moved.code())) continue;
    return fail(error_from_io(ErrorCode::FinalizeFailed, DownloadFileOperation::FinalizeUniqueName,
                              candidate, moved.error()));
  }
  return fail(candidates_exhausted(paths, first));
}

}  // namespace

DownloadResult<std::string> commit_final(const TaskPaths& paths) {
  std::string committed = paths.final_path;
  auto moved = move_file(paths.part_path, paths.final_path, /*replace=*/true);
  if (!moved) {
    log::logger(log::kStorageTarget)
        .warn(
            "download final_commit_fallback requested_path={} os_error={} error={}; trying a "
            "unique name",
            paths.final_path, log::optional_value(os_code(moved.error())), moved.error().message);
    auto unique = commit_unique(paths, moved.error());
    if (!unique) return unique;
    committed = std::move(unique).value();
  }
  remove_committed_metadata(paths.metadata_path);
  remove_empty_cache_directory(paths.cache_dir);
  return committed;
}

}  // namespace lumivane_lib::download::storage
