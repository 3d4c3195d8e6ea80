// download_and_wait: the whole call, and the poll that turns the task's snapshot into stage
// lines and a result.
#include <fmt/format.h>

#include <chrono>

#include "download/network/curl_build.h"
#include "download/manager/manager.h"
#include "download/manager/manager_request.h"
#include "download/manager/messages.h"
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

WaitResult run_task(DownloadManager& manager, std::string_view url, std::string_view save_dir,
                    std::string_view file_name, std::string_view expected_sha256) {
  auto task_id = manager.create_task(url, save_dir, file_name, expected_sha256);
  if (!task_id) return common::unexpected(failed("create task: ", task_id.error()));
  if (auto started = manager.start_task(*task_id); !started) {
    return common::unexpected(failed("start task: ", started.error()));
  }
  return manager.wait_for_task(*task_id);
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

WaitResult download_and_wait(const DownloadRequest& request, const DownloadConfig& config) {
  progress::emit_stage(progress::kStageDownload, 0);
  if (auto initialized = curl_build::initialize(); !initialized) {
    return common::unexpected(failed("download init: ", initialized.error()));
  }
  auto manager = DownloadManager::start(config);
  if (!manager) return common::unexpected(failed("download init: ", manager.error()));
  WaitResult result = run_task(**manager, request.url, request.save_dir, request.file_name,
                               request.expected_sha256);
  (*manager)->shutdown();
  return result;
}

}  // namespace lumivane_lib::download::manager
