// The worker's commands, its one guarded state change, snapshot publishing and the shutdown
// sequence.
#include <fmt/format.h>

#include <type_traits>

#include "download/log.h"
#include "download/network/redact.h"
#include "download/worker/worker.h"
#include "download/worker/worker_log.h"
#include "logging/field.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

namespace {

uint64_t committed_of(const DownloadTask& task) {
  // A task without a plan reports nothing committed.
  return task.plan.metadata ? committed_bytes(task.plan.metadata->segments) : 0;
}

}  // namespace

DownloadTask* Worker::find_task(const std::string& task_id) {
  auto it = tasks_.find(task_id);
  return it == tasks_.end() ? nullptr : &it->second;
}

void Worker::handle_command() {
  // Every queued command is applied in this one turn, in arrival order.
  for (;;) {
    std::optional<WorkerCommand> received;
    const channel::ReceiveStatus status = commands_.try_receive(received);
    if (status == channel::ReceiveStatus::Empty) return;
    if (status == channel::ReceiveStatus::Disconnected) {
      // The manager is gone: shut down as if it had asked.
      shutdown_ = true;
      return;
    }
    std::visit(
        [&](auto& command) {
          using Command = std::decay_t<decltype(command)>;
          if constexpr (std::is_same_v<Command, command::Create>) {
            apply(command);
          } else if constexpr (std::is_same_v<Command, command::Start> ||
                               std::is_same_v<Command, command::Resume>) {
            apply_start(command.task_id);
          } else if constexpr (std::is_same_v<Command, command::Pause>) {
            apply_pause_or_cancel(command.task_id, /*cancel=*/false);
          } else if constexpr (std::is_same_v<Command, command::Cancel>) {
            apply_pause_or_cancel(command.task_id, /*cancel=*/true);
          } else if constexpr (std::is_same_v<Command, command::Retire>) {
            apply_retire(command.task_id);
          } else {
            apply(command);
          }
        },
        *received);
  }
}

void Worker::apply(command::Create& create) {
  DownloadRequest& request = create.request;
  // A Create with an existing id replaces that task: its transfers are aborted and a new task
  // record takes the slot.
  if (const DownloadTask* replaced = find_task(request.task_id)) {
    if (replaced->plan.digest.step != VerifyStep::None) {
      log_.info("download verification_interrupted task_id={}", request.task_id);
    }
    (void)abort_task_transfers(request.task_id);  // the replaced task's file is not resumed
  }
  DownloadTask task;
  task.task_id = request.task_id;
  task.url = request.url;
  task.file_name = request.file_name;
  task.expected_sha256 = request.expected_sha256;
  if (request.paths) task.paths = *request.paths;
  // The DNS strategy starts from the provider cooldowns in force at creation.
  task.dns = initial_dns_state(config_.dns_mode, cooldowns_, platform::clock().steady_now());
  const std::string id = task.task_id;
  tasks_.insert_or_assign(id, std::move(task));
  log_.info("download task_created task_id={} file_name={} target_path={} url={}", id,
            logging::sanitize_field(request.file_name),
            logging::sanitize_field(request.paths ? request.paths->final_path : std::string()),
            redact::redact_url(request.url));
  publish_snapshot(id);
}

void Worker::apply_start(const std::string& task_id) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  // Only a Paused task, or a Pending task never started, is accepted, so a repeated Start does
  // nothing.
  const bool resuming = task->state == DownloadTaskState::Paused;
  if (!resuming && !(task->state == DownloadTaskState::Pending && !task->started)) return;
  // Raising the generation makes bodies and chunks of earlier transfers stale, so they are dropped
  // instead of written.
  ++task->generation;
  task->started = true;
  // Pending is set quietly; the snapshot published below carries it.
  set_state(*task, DownloadTaskState::Pending, Announce::Quiet);
  task->last_error.reset();
  task->failure.reset();
  task->retry.restart();
  task->dns.wait_deadline.reset();
  task->probe.kind = ProbeKind::None;
  task->revocation_best_effort = false;
  // The plan is dropped and a non-range probe started, so each start or resume begins by probing
  // the server again.
  task->plan.drop();
  // Failures of earlier transfers no longer step the name-resolution strategy.
  ++task->dns.epoch;
  log_.info("download task_started task_id={} mode={}", task_id, resuming ? "resume" : "start");
  publish_snapshot(task_id);
  start_probe(task_id, /*range_probe=*/false);
}

void Worker::apply_pause_or_cancel(const std::string& task_id, bool cancel) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const DownloadTaskState state = task->state;
  // Cancel is accepted from any active or paused state, verification included; pause only while
  // pending or downloading.
  const bool accepted =
      cancel ? (state == DownloadTaskState::Pending || state == DownloadTaskState::Downloading ||
                state == DownloadTaskState::Pausing || state == DownloadTaskState::Paused ||
                state == DownloadTaskState::Verifying)
             : (state == DownloadTaskState::Pending || state == DownloadTaskState::Downloading);
  if (!accepted) {
    if (cancel) {
      log_.debug("download stale_cancel_ignored task_id={}", task_id);
    } else {
      log_.debug("download stale_pause_ignored task_id={}", task_id);
    }
    return;
  }
  transition_state(task_id, cancel ? DownloadTaskState::Canceling : DownloadTaskState::Pausing);
  task->probe.kind = ProbeKind::None;
  task->retry.unschedule();
  task->dns.wait_deadline.reset();
  // The checkpoint runs only if aborting the transfers succeeded; a failure at either step records
  // a flush-stage failure instead of finishing the transition.
  auto checkpoint = abort_task_transfers(task_id);
  if (checkpoint) checkpoint = checkpoint_task(task_id);
  if (!checkpoint) {
    record_failure(task_id, checkpoint.error(), DownloadFailureStage::Flush);
    return;
  }
  // The task is looked up again rather than reusing the pointer taken before those calls.
  task = find_task(task_id);
  if (!task) return;
  // A second generation bump makes anything still arriving for the aborted transfers stale.
  ++task->generation;
  task->plan.close_part_file();
  transition_state(task_id, cancel ? DownloadTaskState::Canceled : DownloadTaskState::Paused);
  if (cancel) {
    log_.info("download cancel_completed task_id={} committed_bytes={} total_bytes={}", task_id,
              committed_of(*task), task->probe.total.value_or(0));
  } else {
    log_.info("download pause_completed task_id={} committed_bytes={} total_bytes={}", task_id,
              committed_of(*task), task->probe.total.value_or(0));
  }
}

void Worker::apply_retire(const std::string& task_id) {
  DownloadTask* task = find_task(task_id);
  // Only terminal tasks are retired; any other state ignores the command.
  if (!task || !is_terminal(task->state)) return;
  (void)abort_task_transfers(task_id);  // a finished task's transfers have nothing to write
  tasks_.erase(task_id);
  log_.debug("download terminal_task_retired task_id={}", task_id);
}

void Worker::apply(command::Shutdown& shutdown) {
  shutdown_ = true;
  // A second Shutdown is acknowledged at once; the first keeps its acknowledgement until the
  // shutdown sequence ends.
  if (shutdown_ack_) {
    shutdown.acknowledgement.acknowledge();
    return;
  }
  shutdown_ack_.emplace(std::move(shutdown.acknowledgement));
}

void Worker::transition_state(const std::string& task_id, DownloadTaskState next) {
  DownloadTask* task = find_task(task_id);
  if (task) {
    // A terminal task stays as it is and nothing is published; other transitions publish, and an
    // unknown id publishes nothing since publish_snapshot finds no task.
    const bool blocked = is_terminal(task->state) && next != task->state;
    set_state(*task, next, Announce::Logged);
    if (blocked) return;
  }
  publish_snapshot(task_id);
}

void Worker::set_state(DownloadTask& task, DownloadTaskState next, Announce announce) {
  const DownloadTaskState previous = task.state;
  // Quiet changes skip both the terminal guard and the logging.
  if (announce == Announce::Quiet) {
    task.state = next;
    return;
  }
  if (is_terminal(previous) && next != previous) {
    log_.warn("download terminal_state_regression_blocked task_id={} from={} to={}", task.task_id,
              state_name(previous), state_name(next));
    return;
  }
  task.state = next;
  if (previous != next) {
    log_.info("download state_transition task_id={} from={} to={}", task.task_id,
              state_name(previous), state_name(next));
  }
}

void Worker::publish_snapshot(const std::string& task_id) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  // The mark is cleared on every publish, so a snapshot sent by a command also counts for the
  // per-turn publishing.
  task->progress_unpublished = false;
  TaskSnapshot snapshot;
  snapshot.task_id = task->task_id;
  snapshot.file_name = task->file_name;
  snapshot.state = task->state;
  snapshot.total_bytes = task->probe.total;
  snapshot.downloaded_bytes = task->downloaded_bytes;
  snapshot.retry_count = task->retry.count;
  snapshot.final_path = task->committed_path;
  snapshot.last_error = task->last_error;
  snapshot.error = task->failure;
  snapshot.speed = task->speed;
  snapshots_->put(snapshot);
}

void Worker::shutdown_sequence() {
  std::vector<std::string> ids;
  // Ids are copied first so tasks_ is not iterated while tasks are aborted and checkpointed.
  for (const auto& entry : tasks_) ids.push_back(entry.first);
  for (const std::string& id : ids) {
    auto flushed = abort_task_transfers(id);
    DownloadTask* task = find_task(id);
    if (!task) continue;
    // Terminal tasks keep their state; only their part file is closed.
    if (is_terminal(task->state)) {
      task->plan.close_part_file();
      log_.debug("download shutdown_terminal_task_preserved task_id={} state={}", id,
                 state_name(task->state));
      publish_snapshot(id);
      continue;
    }
    const DownloadTaskState before = task->state;
    // The checkpoint runs only if the abort flushed; otherwise the abort's error is reported as
    // the checkpoint failure.
    auto checkpoint = flushed ? checkpoint_task(id) : flushed;
    task = find_task(id);
    if (!task) continue;
    task->plan.close_part_file();
    if (checkpoint) {
      // A saved task that was active ends as Paused; a failed checkpoint marks it Failed with that
      // error.
      if (is_active(task->state)) set_state(*task, DownloadTaskState::Paused, Announce::Quiet);
    } else {
      set_state(*task, DownloadTaskState::Failed, Announce::Quiet);
      task->last_error = checkpoint.error();
      task->failure = checkpoint.error();
      log_.error(
          "download shutdown_checkpoint_failed task_id={} generation={} state={} stage=flush {} "
          "downloaded_bytes={} total_bytes={} retry_count={} dns_mode={}",
          id, task->generation, state_name(before), error_fields(checkpoint.error()),
          task->downloaded_bytes, log::optional_value(task->probe.total), task->retry.count,
          dns_mode_text(config_.dns_mode));
    }
    publish_snapshot(id);
  }
  // The acknowledgement is sent only after every task has been checkpointed or marked and
  // published.
  if (shutdown_ack_) {
    shutdown_ack_->acknowledge();
    shutdown_ack_.reset();
  }
  log_.debug("download worker stopped");
}

}  // namespace lumivane_lib::download::worker
