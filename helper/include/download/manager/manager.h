// The download engine's synchronous face. `download_and_wait` validates one request, starts the
// engine's worker thread, hands it the task, polls the task's snapshot every 300 ms while it
// writes the download and verification stage lines, and returns the path the file was
// committed to, or the failure. Every path out of the call shuts the worker down. A part file
// that another live run holds is waited for, and the file it committed is taken (other_run.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "download/worker/config.h"
#include "download/error/error.h"
#include "download/manager/snapshot.h"
#include "download/worker/worker_command.h"
#include "platform/thread.h"

namespace lumivane_lib::download::manager {

enum class DownloadWaitErrorKind : uint32_t { Failed = 1, ChecksumMismatch = 2 };

struct DownloadWaitError {
  std::string message;
  DownloadWaitErrorKind kind = DownloadWaitErrorKind::Failed;
};

// The committed file's path (save_dir\file_name, or a numbered variant when that name could not
// be replaced), or the failure.
using WaitResult = common::Expected<std::string, DownloadWaitError>;

// One download: url into save_dir\file_name, checked against expected_sha256 (hex).
struct DownloadRequest {
  std::string url;
  std::string save_dir;
  std::string file_name;
  std::string expected_sha256;
};

// Runs the request with the given worker settings (tests use short time-outs and back-off).
WaitResult download_and_wait(const DownloadRequest& request, const DownloadConfig& config = {});

// The same request spelled out, for callers written before DownloadRequest.
WaitResult download_and_wait(std::string_view url, std::string_view save_dir,
                             std::string_view file_name, std::string_view expected_sha256);
WaitResult download_and_wait(const DownloadConfig& config, std::string_view url,
                             std::string_view save_dir, std::string_view file_name,
                             std::string_view expected_sha256);

// normalised final path -> task id of the live task writing it.
struct ActiveTargets {
  std::mutex mutex;
  bool poisoned = false;
  std::map<std::string, std::string> entries;
};

void remove_active_target(ActiveTargets& targets, const std::string& key);

// One manager per call: it owns the worker thread and the sending end of its command channel.
class DownloadManager {
 public:
  // Starts the worker thread ("4002 WORKER_UNAVAILABLE" when it cannot be created).
  static DownloadResult<std::unique_ptr<DownloadManager>> start(const DownloadConfig& config);
  // Shuts the worker down (once) when the owner has not.
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Validates the request and hands a new task to the worker; its task id.
  DownloadResult<std::string> create_task(std::string_view url, std::string_view save_dir,
                                          std::string_view file_name,
                                          std::string_view expected_sha256);
  // Sends Start for a Pending task ("1102 INVALID_STATE" otherwise).
  DownloadResult<void> start_task(const std::string& task_id);
  // A copy of the task's snapshot.
  DownloadResult<TaskSnapshot> query_task(const std::string& task_id) const;
  DownloadResult<void> send_command(const std::string& task_id, WorkerCommand command);
  // Keeps at most 128 terminal snapshots, dropping the oldest ids and retiring their tasks.
  void retire_terminal_snapshots();
  // Polls the task until it ends, writing stage lines; the committed path or the failure.
  WaitResult wait_for_task(const std::string& task_id);
  // Sends Shutdown and joins the worker once it acknowledges within 5 seconds; on a time-out
  // the thread is detached deliberately and left running. Runs once.
  void shutdown();

  // Whether the worker is gone: its thread ended or its end of the channel closed.
  bool worker_gone() const;
  SnapshotMap& snapshots() { return *snapshots_; }
  ActiveTargets& active_targets() { return active_targets_; }

 private:
  DownloadManager(CommandSender sender, std::shared_ptr<SnapshotMap> snapshots,
                  platform::thread::Thread worker);
  void join_worker();

  CommandSender sender_;
  std::shared_ptr<SnapshotMap> snapshots_;
  ActiveTargets active_targets_;
  std::atomic<uint64_t> next_sequence_{1};
  platform::thread::Thread worker_;
  std::atomic<bool> shutdown_started_{false};
};

}  // namespace lumivane_lib::download::manager
