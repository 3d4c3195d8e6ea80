/*
 * Runs downloads on one worker thread and lets callers create, start and query tasks.
 * DownloadManager::start spawns the worker with the receiving end of a command channel and a
 * snapshot map shared with it; the manager sends commands and reads task state from that map. A
 * target map links each destination key to its latest task, so create_task refuses a second live
 * task for the same destination. Old finished snapshots are trimmed after each successful create.
 * shutdown asks the worker to stop and waits a bounded time.
 */
#include "download/manager/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "download/log.h"
#include "download/manager/manager_request.h"
#include "download/manager/messages.h"
#include "download/worker/worker.h"

namespace lumivane_lib::download::manager {

namespace {

constexpr std::string_view kLogTarget = "lumivane_lib::download::manager";
constexpr size_t kWorkerStackBytes = 2u * 1024 * 1024;
// create_task keeps at most this many finished snapshots; older ones are retired.
constexpr size_t kTerminalSnapshotsKept = 128;
constexpr auto kShutdownAcknowledgement = std::chrono::seconds(5);

spdlog::logger& logger() { return log::logger(kLogTarget); }

DownloadError poisoned() {
  return DownloadError::make(ErrorCode::InternalError, std::string(messages::kLockPoisoned));
}

DownloadError worker_unavailable(std::string_view detail) {
  return DownloadError::make(ErrorCode::WorkerUnavailable,
                             fmt::format(fmt::runtime(messages::kWorkerUnavailable), detail));
}

}  // namespace

// Clears the key without checking the poisoned flag.
void remove_active_target(ActiveTargets& targets, const std::string& key) {
  std::lock_guard lock(targets.mutex);
  targets.entries.erase(key);
}

// The worker gets its own copy of the config and a share of the snapshot map, so it does not rely
// on the manager staying alive. A failure to create the thread is reported as WorkerUnavailable.
DownloadResult<std::unique_ptr<DownloadManager>> DownloadManager::start(
    const DownloadConfig& config) {
  auto [sender, receiver] = channel::make_channel<WorkerCommand>();
  auto snapshots = std::make_shared<SnapshotMap>();
  // std::function copies its callable, so the receiver travels behind a shared pointer.
  auto handed = std::make_shared<CommandReceiver>(std::move(receiver));
  auto thread = platform::thread::Thread::start(
      {.name = worker::kThreadName,
       .system_name = worker::kThreadSystemName,
       .stack_bytes = kWorkerStackBytes},
      [handed, config, snapshots] { worker::thread_main(std::move(*handed), config, snapshots); });
  if (!thread) {
    return fail(DownloadError::make(
        ErrorCode::WorkerUnavailable,
        fmt::format(fmt::runtime(messages::kWorkerCreateFailed), thread.error().message)));
  }
  return std::unique_ptr<DownloadManager>(
      new DownloadManager(std::move(sender), std::move(snapshots), std::move(thread).value()));
}

DownloadManager::DownloadManager(CommandSender sender, std::shared_ptr<SnapshotMap> snapshots,
                                 platform::thread::Thread worker)
    : sender_(std::move(sender)), snapshots_(std::move(snapshots)), worker_(std::move(worker)) {}

DownloadManager::~DownloadManager() { shutdown(); }

bool DownloadManager::worker_gone() const { return worker_.finished() || sender_.is_closed(); }

// The outer result fails only when the map reports a poisoned lock; an empty inner value means the
// id is unknown. The snapshot is returned by value.
DownloadResult<TaskSnapshot> DownloadManager::query_task(const std::string& task_id) const {
  auto entry = snapshots_->get(task_id);
  if (!entry) return fail(poisoned());
  if (!*entry) {
    return fail(
        DownloadError::make(ErrorCode::TaskNotFound, std::string(messages::kManagerTaskNotFound)));
  }
  return std::move(**entry);
}

DownloadResult<void> DownloadManager::send_command(const std::string& task_id,
                                                   WorkerCommand command) {
  // Checking the id first gives TaskNotFound for unknown tasks instead of sending the worker a
  // command it cannot match.
  if (auto known = query_task(task_id); !known) return fail(known.error());
  if (auto sent = sender_.send(std::move(command)); !sent) {
    return fail(worker_unavailable(sent.error()));
  }
  return {};
}

DownloadResult<void> DownloadManager::start_task(const std::string& task_id) {
  auto snapshot = query_task(task_id);
  if (!snapshot) return fail(snapshot.error());
  // Only a Pending task may be started; any other state is refused, with the state's name in the
  // message.
  if (snapshot->state != DownloadTaskState::Pending) {
    return fail(DownloadError::make(
        ErrorCode::InvalidState,
        fmt::format(fmt::runtime(messages::kInvalidState), state_name(snapshot->state))));
  }
  return send_command(task_id, command::Start{task_id});
}

DownloadResult<std::string> DownloadManager::create_task(std::string_view url,
                                                         std::string_view save_dir,
                                                         std::string_view file_name,
                                                         std::string_view expected_sha256) {
  auto request = validate_request(url, save_dir, file_name, expected_sha256);
  if (!request) return fail(request.error());
  const std::string& key = request->target_key;
  std::string task_id;
  {
    // The busy check, the snapshot insert and the new target entry all happen under this one lock,
    // so two concurrent creates for the same key cannot both pass.
    std::lock_guard targets(active_targets_.mutex);
    if (active_targets_.poisoned) return fail(poisoned());
    if (auto it = active_targets_.entries.find(key); it != active_targets_.entries.end()) {
      auto existing = query_task(it->second);
      // An entry whose task is finished or can no longer be queried is dropped and replaced; only
      // a task still in progress blocks the key.
      if (existing && !is_terminal(existing->state)) {
        return fail(DownloadError::make(ErrorCode::TargetBusy, std::string(messages::kTargetBusy)));
      }
      active_targets_.entries.erase(it);
    }
    task_id = make_task_id(next_sequence_.fetch_add(1));
    TaskSnapshot initial;
    initial.task_id = task_id;
    initial.file_name = std::string(file_name);
    // The snapshot is stored before the create command is sent, so query_task can find the task as
    // soon as its id is returned.
    if (!snapshots_->put(initial)) return fail(poisoned());
    active_targets_.entries.insert_or_assign(key, task_id);
  }
  download::DownloadRequest create{.task_id = task_id,
                                   .url = request->url,
                                   .save_dir = std::string(save_dir),
                                   .file_name = std::string(file_name),
                                   .expected_sha256 = std::string(expected_sha256),
                                   .paths = std::make_unique<TaskPaths>(request->paths)};
  if (auto sent = sender_.send(command::Create{std::move(create)}); !sent) {
    {
      // Removes the target entry only if it still names this task, and then drops the snapshot, so
      // a failed create leaves neither behind.
      std::lock_guard targets(active_targets_.mutex);
      auto it = active_targets_.entries.find(key);
      if (!active_targets_.poisoned && it != active_targets_.entries.end() &&
          it->second == task_id) {
        active_targets_.entries.erase(it);
      }
    }
    snapshots_->erase(task_id);
    return fail(worker_unavailable(sent.error()));
  }
  if (logger().should_log(spdlog::level::debug)) {
    logger().debug("download create_task_accepted task_id={}", task_id);
  }
  retire_terminal_snapshots();
  return task_id;
}

// Holding the target lock and the map's write access, collects every finished task. Beyond 128 of
// them, it sorts the ids as strings and removes the smallest ones together with their target
// entries; e.g. 130 finished tasks lose the first 2 ids in that order. The worker is told only
// after both locks are released, and a failed send is ignored.
void DownloadManager::retire_terminal_snapshots() {
  std::vector<std::string> removed;
  {
    std::lock_guard targets(active_targets_.mutex);
    if (active_targets_.poisoned) return;
    const bool written = snapshots_->with_write([&](auto& entries) {
      std::vector<std::string> terminal;
      for (const auto& [id, snapshot] : entries) {
        if (is_terminal(snapshot.state)) terminal.push_back(id);
      }
      if (terminal.size() <= kTerminalSnapshotsKept) return;
      std::sort(terminal.begin(), terminal.end());
      terminal.resize(terminal.size() - kTerminalSnapshotsKept);
      for (const std::string& id : terminal) {
        entries.erase(id);
        std::erase_if(active_targets_.entries,
                      [&](const auto& entry) { return entry.second == id; });
        logger().debug("download terminal_snapshot_retired task_id={}", id);
      }
      removed = std::move(terminal);
    });
    if (!written) return;
  }
  for (const std::string& id : removed) (void)sender_.send(command::Retire{id});
}

void DownloadManager::shutdown() {
  // The exchange lets only the first call, explicit or from the destructor, send the shutdown
  // command and wait; later calls only release the sender and clear the targets.
  if (!shutdown_started_.exchange(true)) {
    auto [acknowledgement, acknowledged] = channel::make_ack_channel();
    // A failed send means the worker is already gone, so it is joined without waiting for an
    // acknowledgement.
    if (!sender_.send(command::Shutdown{std::move(acknowledgement)})) {
      join_worker();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + kShutdownAcknowledgement;
      if (acknowledged.wait_until(deadline) == channel::AckOutcome::TimedOut) {
        logger().error("download worker shutdown acknowledgement timed out after 5 seconds");
        // The worker owns everything it touches (its receiver, settings and a share of the
        // snapshot map), so it may run on alone; a thread is never destroyed while joinable.
        worker_.detach();
      } else {
        join_worker();
      }
    }
  }
  sender_.release();
  {
    std::lock_guard targets(active_targets_.mutex);
    // Clears the entries without checking the poisoned flag, leaving no destination marked busy.
    active_targets_.entries.clear();
  }
}

void DownloadManager::join_worker() {
  // A failure from join is logged and not passed on, since neither shutdown nor the destructor
  // returns a result.
  if (auto failure = worker_.join()) {
    logger().error("download worker join failed: {:?}", *failure);
  }
}

}  // namespace lumivane_lib::download::manager
