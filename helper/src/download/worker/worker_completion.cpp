// Checkpoints (queued bytes written, part file flushed, sidecar replaced) and the start of the
// completion of a fully transferred task (its size check, SHA-256 check and commit run as the
// Verifying state's turns, worker_digest.cpp).
//
// The part file stays open, and its writer lock held, until the commit: another process that
// targets the same file cannot empty or rewrite it between the check and the rename. The commit
// closes the file first and keeps only the lock until the rename is done (worker_digest.cpp).
#include <fmt/format.h>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/metadata/metadata.h"
#include "download/storage/verify.h"
#include "download/worker/worker.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

DownloadResult<void> Worker::checkpoint_task(const std::string& task_id) {
  // A checkpoint records only bytes on disk: what the running transfers gathered is written
  // first (none of it comes after queued bytes of the same segment).
  if (auto flushed = flush_task_pending(task_id); !flushed) return flushed;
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
       .metadata = task->plan.metadata ? &*task->plan.metadata : nullptr,
       .metadata_path = task->paths.metadata_path,
       .part_file = task->plan.part_file.is_open() ? &task->plan.part_file : nullptr,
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

void Worker::complete_task(const std::string& task_id) {
  const DownloadTask* task = find_task(task_id);
  if (!task) return;
  if (!ready_to_complete(*task)) {
    log_.debug("download completion_not_ready task_id={}", task_id);
    return;
  }
  transition_state(task_id, DownloadTaskState::Verifying);
  log_.info("download verification_started task_id={}", task_id);
  if (auto started = start_verification(task_id); !started) {
    fail_completion(task_id, started.error());
  }
}

// The checks that need no reading; the size check, the hashing and the commit follow in the
// next turns (worker_digest.cpp), each after the commands that arrived meanwhile.
DownloadResult<void> Worker::start_verification(const std::string& task_id) {
  if (auto checkpoint = checkpoint_task(task_id); !checkpoint) return fail(checkpoint.error());
  DownloadTask* task = find_task(task_id);
  if (!task) return {};
  if (!task->probe.total) {
    return fail(DownloadError::make(ErrorCode::ContentLengthMissing,
                                    std::string(messages::kMissingProbedSize)));
  }
  task->plan.digest.step = VerifyStep::CheckSize;
  return {};
}

void Worker::fail_completion(const std::string& task_id, DownloadError error) {
  DownloadTask* task = find_task(task_id);
  if (task) {
    task->plan.digest.step = VerifyStep::None;
    task->plan.digest.forget();
  }
  if (task && error.code == ErrorCode::Sha256Mismatch) {
    // The bad bytes must not be resumed: no sidecar, and none rewritten by the failure's
    // checkpoint.
    task->plan.metadata.reset();
    error = verify::invalidate_after_mismatch(std::move(error), task->paths.metadata_path, task_id);
  }
  fail_with(task_id, std::move(error));
}

}  // namespace lumivane_lib::download::worker
