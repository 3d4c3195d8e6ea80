// Checkpoints (queued bytes written, part file flushed, sidecar replaced) and the completion of
// a fully transferred task: size check, SHA-256 check, commit to the final name.
//
// The part file stays open, and its writer lock held, until the commit is done: another process
// that targets the same file cannot empty or rewrite it between the check and the rename.
#include <fmt/format.h>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/metadata/metadata.h"
#include "download/storage/storage.h"
#include "download/storage/verify.h"
#include "download/worker/worker.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

DownloadResult<void> Worker::checkpoint_task(const std::string& task_id) {
  for (;;) {
    auto wrote = write_queued_chunk(&task_id);
    if (!wrote) return fail(wrote.error());
    if (!*wrote) break;
  }
  const DownloadTask* task = find_task(task_id);
  if (!task) {
    return fail(
        DownloadError::make(ErrorCode::TaskNotFound, std::string(messages::kWorkerTaskNotFound)));
  }
  return metadata::write_checkpoint(
      {.task_id = task_id,
       .metadata = task->metadata ? &*task->metadata : nullptr,
       .metadata_path = task->paths.metadata_path,
       .part_file = task->part_file.is_open() ? &task->part_file : nullptr,
       .part_path = task->paths.part_path,
       .flush_part = true});
}

DownloadResult<void> Worker::checkpoint_transfer(const std::string& task_id) {
  if (!checkpointed_this_turn_.insert(task_id).second) {
    log_.debug("download transfer_checkpoint_coalesced task_id={}", task_id);
    return {};
  }
  return checkpoint_task(task_id);
}

void Worker::periodic_checkpoints() {
  const Instant now = platform::clock().steady_now();
  if (now - last_periodic_checkpoint_ < std::chrono::seconds(1)) return;
  last_periodic_checkpoint_ = now;
  std::vector<std::string> active;
  for (const auto& [id, task] : tasks_) {
    if (is_active(task.state)) active.push_back(id);
  }
  for (const std::string& id : active) {
    auto checkpoint = checkpoint_task(id);
    checkpointed_this_turn_.insert(id);
    publish_snapshot(id);
    if (!checkpoint) fail_with(id, checkpoint.error());
  }
}

bool Worker::still_verifying(const std::string& task_id) {
  const DownloadTask* task = find_task(task_id);
  return !shutdown_ && task && task->state == DownloadTaskState::Verifying;
}

void Worker::complete_task(const std::string& task_id) {
  const DownloadTask* task = find_task(task_id);
  if (!task) return;
  if (!ready_to_complete(*task)) {
    log_.debug("download completion_not_ready task_id={}", task_id);
    return;
  }
  transition_state(task_id, DownloadTaskState::Verifying);
  log_.info("download verification_started task_id={}", task_id);
  auto committed = verify_and_commit(task_id);
  if (!committed) return fail_completion(task_id, committed.error());
  if (!*committed) log_.info("download verification_interrupted task_id={}", task_id);
}

// True when the file was committed, false when a command took the task out of Verifying first.
DownloadResult<bool> Worker::verify_and_commit(const std::string& task_id) {
  if (auto checkpoint = checkpoint_task(task_id); !checkpoint) return fail(checkpoint.error());
  DownloadTask* task = find_task(task_id);
  if (!task) return false;
  if (!task->total) {
    return fail(DownloadError::make(ErrorCode::ContentLengthMissing,
                                    std::string(messages::kMissingProbedSize)));
  }
  const uint64_t total = *task->total;
  const TaskPaths paths = task->paths;
  const std::string expected = task->expected_sha256;
  handle_command();
  if (!still_verifying(task_id)) return false;
  auto length = [&]() -> platform::Result<uint64_t> {
    auto file = platform::open_for_read(paths.part_path);
    if (!file) return file.error();
    return file->size();
  }();
  if (!length) {
    return fail(error_from_io(ErrorCode::SizeVerifyFailed, DownloadFileOperation::VerifySize,
                              paths.part_path, length.error()));
  }
  if (*length != total) {
    return fail(
        DownloadError::make(ErrorCode::SizeVerifyFailed,
                            fmt::format(fmt::runtime(messages::kSizeVerify), total, *length)));
  }
  auto verified = verify::verify_sha256(paths.part_path, expected, [&] {
    handle_command();
    return still_verifying(task_id);
  });
  if (!verified) return fail(verified.error());
  if (*verified == verify::VerifyOutcome::Interrupted) return false;
  log_.info("download verification_completed task_id={}", task_id);
  handle_command();
  if (!still_verifying(task_id)) return false;
  auto final_path = storage::commit_final(paths);
  if (!final_path) return fail(final_path.error());
  task = find_task(task_id);
  if (!task) return true;
  task->committed_path = *final_path;
  set_state(*task, DownloadTaskState::Completed, Announce::Quiet);
  task->part_file.close();
  task->metadata.reset();
  log_.info("download completed task_id={} final_path={}", task_id, *final_path);
  publish_snapshot(task_id);
  return true;
}

void Worker::fail_completion(const std::string& task_id, DownloadError error) {
  DownloadTask* task = find_task(task_id);
  if (task && error.code == ErrorCode::Sha256Mismatch) {
    // The bad bytes must not be resumed: no sidecar, and none rewritten by the failure's
    // checkpoint.
    task->metadata.reset();
    error = verify::invalidate_after_mismatch(std::move(error), task->paths.metadata_path, task_id);
  }
  fail_with(task_id, std::move(error));
}

}  // namespace lumivane_lib::download::worker
