// download_and_wait: the whole call, and the poll that turns the task's snapshot into stage
// lines and a result.
#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "download/network/curl_build.h"
#include "download/manager/manager.h"
#include "download/manager/manager_request.h"
#include "download/manager/messages.h"
#include "download/manager/other_run.h"
#include "download/storage/storage.h"
#include "progress/progress.h"

namespace lumivane_lib::download::manager {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(300);

DownloadWaitError failed(std::string_view prefix, const DownloadError& error) {
  return {fmt::format("{}{}", prefix, error.render()), DownloadWaitErrorKind::Failed};
}

// The failure of a task that ended Canceled or Failed.
DownloadWaitError terminal_failure(const TaskSnapshot& snapshot) {
  if (snapshot.state == DownloadTaskState::Canceled) {
    return {"download task was canceled", DownloadWaitErrorKind::Failed};
  }
  if (!snapshot.error) return {"download failed", DownloadWaitErrorKind::Failed};
  return {snapshot.error->message, snapshot.error->code == ErrorCode::Sha256Mismatch
                                       ? DownloadWaitErrorKind::ChecksumMismatch
                                       : DownloadWaitErrorKind::Failed};
}

// One task's result and, when it failed because another run holds its part file, that file.
struct TaskRun {
  WaitResult result;
  std::string task_id{};
  std::optional<std::string> held_part{};
};

TaskRun run_task(DownloadManager& manager, const DownloadRequest& request) {
  auto task_id = manager.create_task(request.url, request.save_dir, request.file_name,
                                     request.expected_sha256);
  if (!task_id) return {common::unexpected(failed("create task: ", task_id.error()))};
  if (auto started = manager.start_task(*task_id); !started) {
    return {common::unexpected(failed("start task: ", started.error()))};
  }
  TaskRun run{.result = manager.wait_for_task(*task_id), .task_id = *task_id};
  if (!run.result) {
    auto snapshot = manager.query_task(*task_id);
    if (snapshot && snapshot->error) run.held_part = storage::part_held_elsewhere(*snapshot->error);
  }
  return run;
}

// The task in a manager of its own, shut down before the call returns.
TaskRun run_in_new_manager(const DownloadRequest& request, const DownloadConfig& config) {
  auto manager = DownloadManager::start(config);
  if (!manager) return {common::unexpected(failed("download init: ", manager.error()))};
  TaskRun run = run_task(**manager, request);
  (*manager)->shutdown();
  return run;
}

std::string final_path_of(const DownloadRequest& request) {
  auto validated = validate_request(request.url, request.save_dir, request.file_name,
                                    request.expected_sha256);
  return validated ? validated->paths.final_path : std::string();
}

}  // namespace

WaitResult DownloadManager::wait_for_task(const std::string& task_id) {
  bool verification_reported = false;
  uint64_t state_changes = 0;
  bool last_look = false;
  for (;;) {
    auto snapshot = query_task(task_id);
    if (!snapshot) return common::unexpected(failed("query task: ", snapshot.error()));
    switch (snapshot->state) {
      case DownloadTaskState::Downloading:
        progress::emit_stage(progress::kStageDownload,
                             progress_percent(snapshot->downloaded_bytes, snapshot->total_bytes));
        break;
      case DownloadTaskState::Verifying:
        if (!verification_reported) progress::emit_stage(progress::kStageVerify, 0);
        verification_reported = true;
        break;
      case DownloadTaskState::Completed:
        // A verification that began and ended between two polls is still reported.
        if (!verification_reported) progress::emit_stage(progress::kStageVerify, 0);
        progress::emit_stage(progress::kStageDownload, 100);
        return snapshot->final_path.value_or(std::string());
      case DownloadTaskState::Canceled:
      case DownloadTaskState::Failed:
        return common::unexpected(terminal_failure(*snapshot));
      default:
        break;
    }
    if (last_look) {
      return common::unexpected(
          failed("query task: ",
                 DownloadError::make(ErrorCode::WorkerUnavailable,
                                     fmt::format(fmt::runtime(messages::kWorkerUnavailable),
                                                 "the worker stopped before the task ended"))));
    }
    // A worker that is gone publishes nothing more: look once more, then fail instead of
    // polling forever.
    if (worker_gone()) {
      last_look = true;
      continue;
    }
    snapshots_->wait_for_state_change(state_changes,
                                      std::chrono::steady_clock::now() + kPollInterval);
  }
}

WaitResult download_and_wait(std::string_view url, std::string_view save_dir,
                             std::string_view file_name, std::string_view expected_sha256) {
  return download_and_wait(DownloadConfig{}, url, save_dir, file_name, expected_sha256);
}

WaitResult download_and_wait(const DownloadConfig& config, std::string_view url,
                             std::string_view save_dir, std::string_view file_name,
                             std::string_view expected_sha256) {
  return download_and_wait(DownloadRequest{.url = std::string(url),
                                           .save_dir = std::string(save_dir),
                                           .file_name = std::string(file_name),
                                           .expected_sha256 = std::string(expected_sha256)},
                           config);
}

// A part file that another live run holds is waited for, then its committed file is taken
// (other_run.h); a holder that left no file is followed by a download of this run's own.
WaitResult download_and_wait(const DownloadRequest& request, const DownloadConfig& config) {
  progress::emit_stage(progress::kStageDownload, 0);
  if (auto initialized = curl_build::initialize(); !initialized) {
    return common::unexpected(failed("download init: ", initialized.error()));
  }
  for (int round = 1;; ++round) {
    TaskRun run = run_in_new_manager(request, config);
    if (!run.held_part) return std::move(run.result);
    if (round == kMaxHolderRounds) return common::unexpected(held_by_another_run(*run.held_part));
    wait_for_holder(run.task_id, *run.held_part);
    if (auto taken = take_committed(run.task_id, final_path_of(request), request.expected_sha256)) {
      return std::move(*taken);
    }
  }
}

}  // namespace lumivane_lib::download::manager
