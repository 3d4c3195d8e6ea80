// The download worker: one thread owns every task, transfer and part file of a download call.
// It drives all transfers on one libcurl multi handle in a single-threaded loop (commands,
// due work, transfer progress, body writes, checkpoints, finished transfers, deadlines, a 50 ms
// poll), applies the manager's commands and publishes each task's snapshot.
//
// The loop is spread over files by duty: worker.cpp (start-up, the loop, deadlines),
// worker_commands.cpp (commands, states, snapshots, shutdown), worker_probe.cpp,
// worker_prepare.cpp, worker_segments.cpp, worker_bodies.cpp, worker_failure.cpp,
// worker_retry.cpp, worker_completion.cpp and worker_digest.cpp (the running SHA-256 and the
// verification, one bounded slice per turn).
#pragma once

#include <curl/curl.h>
#include <spdlog/logger.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "download/worker/config.h"
#include "download/worker/doh_routes.h"
#include "download/worker/failure_stage.h"
#include "download/worker/retry_delay.h"
#include "download/manager/snapshot.h"
#include "download/worker/worker_command.h"
#include "download/worker/worker_task.h"
#include "download/worker/write_queue.h"

namespace lumivane_lib::download::worker {

inline constexpr const char* kThreadName = "lumivane-download-worker";
// The same name in the 15 bytes that Linux keeps for a thread.
inline constexpr const char* kThreadSystemName = "lumivane-dl-wkr";

// Body buffer of each transfer: max(floor(share / 2), 16384) with share = buffer_budget /
// max(max_total_connections, 1).
uint64_t body_buffer_capacity(const DownloadConfig& config);
// Bytes the write queue may hold: buffer_budget - max_total_connections x capacity, 0 when that
// overflows or exceeds the budget.
uint64_t write_queue_limit(const DownloadConfig& config);

// The thread body: runs the worker until it shuts down. Without a multi handle it returns at
// once, dropping the receiver, which the manager sees as a closed channel.
void thread_main(CommandReceiver commands, DownloadConfig config,
                 std::shared_ptr<SnapshotMap> snapshots);

class Worker {
 public:
  // Nothing when libcurl gives no multi handle.
  static std::unique_ptr<Worker> create(CommandReceiver commands, DownloadConfig config,
                                        std::shared_ptr<SnapshotMap> snapshots);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs turns until the shutdown flag is set, then the shutdown sequence.
  void run();

 private:
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  Worker(CommandReceiver commands, DownloadConfig config, std::shared_ptr<SnapshotMap> snapshots,
         CURLM* multi);

  // worker.cpp: the loop.
  void turn();
  void perform();
  void poll();
  void expire_maps(Instant now);
  void process_finished_transfers();
  void check_deadlines();
  void start_due_work();
  // Publishes the snapshot of every task whose written bytes grew this turn.
  void publish_progress();

  // worker_commands.cpp
  void handle_command();
  void apply(command::Create& create);
  void apply_start(const std::string& task_id);
  void apply_pause_or_cancel(const std::string& task_id, bool cancel);
  void apply_retire(const std::string& task_id);
  void apply(command::Shutdown& shutdown);
  // Changes the state and publishes the task's snapshot.
  void transition_state(const std::string& task_id, DownloadTaskState next);
  // The one writer of a task's state. Logged writes the transition line and refuses to move a
  // task out of a terminal state; Quiet changes the state without a line of its own (the caller
  // logs what happened in its words).
  enum class Announce : uint8_t { Logged, Quiet };
  void set_state(DownloadTask& task, DownloadTaskState next, Announce announce);
  void publish_snapshot(const std::string& task_id);
  DownloadTask* find_task(const std::string& task_id);
  void shutdown_sequence();

  // worker_probe.cpp
  void start_probe(const std::string& task_id, bool range_probe);
  void on_probe_done(TransferRecord& record);

  // worker_prepare.cpp
  DownloadResult<void> prepare_task(const std::string& task_id);
  void store_prepared(DownloadTask& task, platform::File part, TaskMetadata metadata);

  // worker_segments.cpp
  enum class SegmentStart { Started, Full, Failed };
  void start_segment(const std::string& task_id);
  SegmentStart start_one_segment(const std::string& task_id, uint32_t segment_id);
  std::vector<uint32_t> due_segments(const DownloadTask& task, Instant now) const;
  uint64_t running_segments(const DownloadTask& task) const;
  bool attach_transfer(TransferRecord record);
  std::optional<TransferRecord> remove_transfer(uint64_t token);
  // Removes every transfer of the task, writing the bytes they gathered first; the first write
  // error, after all of them are gone.
  [[nodiscard]] DownloadResult<void> abort_task_transfers(const std::string& task_id);
  void on_segment_done(TransferRecord& record);
  bool ready_to_complete(const DownloadTask& task) const;
  network::TransferOptions transfer_options(const DownloadTask& task, bool fresh_connect) const;

  // worker_bodies.cpp
  void collect_bodies();
  // Takes a segment transfer's buffered bytes as a chunk (nothing when none); an error when they
  // do not fit the response or the requested range.
  DownloadResult<std::optional<BodyChunk>> take_segment_body(TransferRecord& record);
  void queue_chunk(BodyChunk chunk);
  // True when a chunk was written (or dropped as stale), false when none was left.
  DownloadResult<bool> write_queued_chunk(const std::string* task_id);
  // Writes bytes of the task's current generation at `offset` of the part file and moves the
  // segment's committed end, the committed ranges and the downloaded bytes with them.
  DownloadResult<void> write_segment_bytes(DownloadTask& task, uint32_t segment_id,
                                           uint64_t offset, std::span<const std::byte> bytes);
  // The body callback's way around the buffer and the queue: takes a chunk of a running segment
  // transfer into the transfer's write buffer (written when it is full) when its response passed
  // its checks, the bytes fit the requested range and none of the segment's bytes wait in the
  // queue. False leaves the chunk to the buffered path, which also reports any error.
  bool write_through(uint64_t token, std::span<const char> bytes);
  // Writes the bytes a segment transfer gathered; bytes of a task that is gone, finished or of an
  // older generation are dropped. On an error the bytes stay (and are dropped with the record).
  DownloadResult<void> flush_pending(TransferRecord& record);
  // Flushes the write buffers of the task's running transfers.
  DownloadResult<void> flush_task_pending(const std::string& task_id);
  // Bytes waiting to be written: the write queue's and every transfer's write buffer.
  uint64_t unwritten_bytes() const;

  // worker_failure.cpp
  void on_transfer_done(TransferRecord& record, CURLcode result);
  void handle_probe_failure(const std::string& task_id, bool range_probe, DownloadError error,
                            const TransferRecord* record);
  void handle_segment_failure(const std::string& task_id, uint32_t segment_id, DownloadError error,
                              const TransferRecord* record);
  void recover(const std::string& task_id, DownloadError error, const RetryTarget& target,
               const TransferRecord* record);
  void resume_reset_for_range(const std::string& task_id, const DownloadError& error);
  void record_failure(const std::string& task_id, DownloadError error, DownloadFailureStage stage);
  void fail_with(const std::string& task_id, DownloadError error);
  bool wait_for_doh_cooldown(const std::string& task_id, ProbeKind kind);

  // worker_retry.cpp
  void schedule_retry(const std::string& task_id, DownloadError error, const RetryTarget& target);
  bool enable_revocation_fallback(const std::string& task_id, const DownloadError& error);
  void fallback_to_ipv4(const std::string& task_id);
  void step_dns(const std::string& task_id, DownloadError error, const RetryTarget& target,
                uint64_t epoch);
  void requeue_target(const std::string& task_id, const RetryTarget& target);
  void schedule_dns_retry(const std::string& task_id, const RetryTarget& target,
                          std::chrono::milliseconds extra);
  TargetRetry& retry_of(DownloadTask& task, const RetryTarget& target);
  bool probe_due(const DownloadTask& task, Instant now) const;
  bool segments_due(const DownloadTask& task, Instant now) const;

  // worker_completion.cpp
  DownloadResult<void> checkpoint_task(const std::string& task_id);
  DownloadResult<void> checkpoint_transfer(const std::string& task_id);
  void periodic_checkpoints();
  void complete_task(const std::string& task_id);
  DownloadResult<void> start_verification(const std::string& task_id);
  void fail_completion(const std::string& task_id, DownloadError error);

  // worker_digest.cpp: hashing ahead while downloading, and the verification's turns.
  void hash_ahead();
  void hash_ahead(DownloadTask& task);
  void verify_tasks();
  void verify_turn(const std::string& task_id);
  DownloadResult<void> check_part_size(DownloadTask& task);
  DownloadResult<void> hash_slice(DownloadTask& task);
  DownloadResult<void> commit_verified(DownloadTask& task);
  // A Downloading task has written bytes from offset 0 on that are not hashed yet.
  bool hash_ahead_waiting() const;
  // A Verifying task has its next step to do.
  bool verification_waiting() const;

  CommandReceiver commands_;
  DownloadConfig config_;
  std::shared_ptr<SnapshotMap> snapshots_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::map<std::string, DownloadTask> tasks_;
  std::map<uint64_t, TransferRecord> transfers_;
  ProviderCooldowns cooldowns_;
  std::map<std::string, Instant> ipv4_hosts_;
  std::map<std::string, Instant> rate_limited_hosts_;
  std::set<std::string> checkpointed_this_turn_;
  WriteQueue queue_;
  uint64_t body_capacity_;
  uint64_t next_token_ = 1;
  std::optional<channel::AckSender> shutdown_ack_;
  bool shutdown_ = false;
  Instant last_periodic_checkpoint_;
  std::array<RoutedProvider, 4> providers_;
  spdlog::logger& log_;
};

}  // namespace lumivane_lib::download::worker
