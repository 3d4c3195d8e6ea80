/*
 * Runs the download worker: one thread owning a libcurl multi handle, the task table and the
 * in-flight transfers, driven in turns until shutdown. Each turn drains commands, advances
 * verification, expires timed maps, starts due probes and segments, lets libcurl move data, writes
 * gathered bodies and checkpoints, judges finished and stalled transfers, publishes snapshots,
 * then waits in poll. Body buffer size and write-queue limit both derive from the configured
 * buffer budget split across connections. Commands wake a waiting poll through curl_multi_wakeup
 * so a turn ends early.
 */
#include "download/worker/worker.h"

#include <fmt/format.h>

#include <algorithm>

#include "download/log.h"
#include "download/manager/messages.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

namespace {

constexpr int kPollMilliseconds = 50;

Instant steady_now() { return platform::clock().steady_now(); }

}  // namespace

uint64_t body_buffer_capacity(const DownloadConfig& config) {
  // Each connection's share of the budget is halved for its body buffer, with a 16 KiB floor; zero
  // connections count as one. Example: a 64 MiB budget over 16 connections gives a 4 MiB share and
  // a 2 MiB capacity.
  const uint64_t share = config.buffer_budget / std::max<uint64_t>(config.max_total_connections, 1);
  return std::max<uint64_t>(share / 2, 16384);
}

uint64_t write_queue_limit(const DownloadConfig& config) {
  const uint64_t capacity = body_buffer_capacity(config);
  const uint64_t connections = config.max_total_connections;
  // The queue gets what remains after one body buffer per connection is reserved; an overflowing
  // product or a reservation above the budget leaves 0. Example: 64 MiB minus 16 buffers of 2 MiB
  // leaves 32 MiB.
  if (connections != 0 && capacity > UINT64_MAX / connections) return 0;
  const uint64_t reserved = connections * capacity;
  return reserved > config.buffer_budget ? 0 : config.buffer_budget - reserved;
}

void thread_main(CommandReceiver commands, DownloadConfig config,
                 std::shared_ptr<SnapshotMap> snapshots) {
  log::logger(log::kWorkerTarget)
      .debug("download worker_thread_started name={} system_name={}", kThreadName,
             kThreadSystemName);
  auto worker = Worker::create(std::move(commands), config, std::move(snapshots));
  // If the multi handle cannot be created, the thread returns at once without running a worker.
  if (worker) worker->run();
}

std::unique_ptr<Worker> Worker::create(CommandReceiver commands, DownloadConfig config,
                                       std::shared_ptr<SnapshotMap> snapshots) {
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;
  return std::unique_ptr<Worker>(
      new Worker(std::move(commands), config, std::move(snapshots), multi));
}

Worker::Worker(CommandReceiver commands, DownloadConfig config,
               std::shared_ptr<SnapshotMap> snapshots, CURLM* multi)
    : commands_(std::move(commands)),
      config_(config),
      snapshots_(std::move(snapshots)),
      multi_(multi),
      queue_(write_queue_limit(config)),
      body_capacity_(body_buffer_capacity(config)),
      last_periodic_checkpoint_(steady_now()),
      providers_(route_providers()),
      log_(log::logger(log::kWorkerTarget)) {
  // A provider the machine cannot reach cools down for good: the strategy passes it over.
  for (size_t i = 0; i < providers_.size(); ++i) {
    if (!providers_[i].reachable) cooldowns_[static_cast<uint8_t>(i)] = Instant::max();
  }
  // A failed option is only logged; the worker goes on with libcurl's default for it.
  if (auto rc = curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                                  static_cast<long>(config_.max_total_connections));
      rc != CURLM_OK) {
    log_.warn("download worker could not set max total connections: {}", static_cast<int>(rc));
  }
  if (auto rc = curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                                  static_cast<long>(config_.max_host_connections));
      rc != CURLM_OK) {
    log_.warn("download worker could not set max host connections: {}", static_cast<int>(rc));
  }
  if (auto rc =
          curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
      rc != CURLM_OK) {
    log_.warn("download worker could not enable HTTP multiplexing: {}", static_cast<int>(rc));
  }
  // Commands wake the loop out of its poll at once.
  commands_.set_waker([multi] { curl_multi_wakeup(multi); });
}

Worker::~Worker() {
  // The waker captures the multi handle, so it is cleared first; every easy handle is then
  // detached from the multi before the records holding them are cleared.
  commands_.set_waker(nullptr);
  for (auto& [token, record] : transfers_) {
    curl_multi_remove_handle(multi_.get(), record.transfer.handle());
  }
  transfers_.clear();
}

void Worker::run() {
  log_.debug("download worker started");
  while (!shutdown_) turn();
  shutdown_sequence();
}

void Worker::turn() {
  // start_due_work runs twice: before perform so new transfers join this pass, and again after
  // finished and stalled transfers are handled so freed connections and due retries start before
  // the poll waits.
  handle_command();
  verify_tasks();
  expire_maps(steady_now());
  start_due_work();
  perform();
  checkpointed_this_turn_.clear();
  // Bodies leave their handlers before finished transfers are processed, so each transfer's
  // buffered bytes are already taken when its end is judged.
  collect_bodies();
  periodic_checkpoints();
  process_finished_transfers();
  check_deadlines();
  start_due_work();
  publish_progress();
  poll();
}

void Worker::publish_progress() {
  // Only tasks marked by a change since their last snapshot are published, and publish_snapshot
  // clears the mark, so an idle task costs nothing per turn.
  for (auto& [id, task] : tasks_) {
    if (task.progress_unpublished) publish_snapshot(id);
  }
}

void Worker::perform() {
  int running = 0;
  const CURLMcode rc = curl_multi_perform(multi_.get(), &running);
  // A multi-level failure cannot be pinned to one transfer, so every active task fails with the
  // code; ids are copied first so the failure handling does not run while tasks_ is iterated.
  if (rc == CURLM_OK) return;
  log_.error("download multi perform failed: {}", static_cast<int>(rc));
  std::vector<std::string> active;
  for (const auto& [id, task] : tasks_) {
    if (is_active(task.state)) active.push_back(id);
  }
  for (const std::string& id : active) {
    record_failure(
        id,
        DownloadError::make(ErrorCode::InternalError,
                            fmt::format("libcurl Multi perform failed: {}", static_cast<int>(rc))),
        DownloadFailureStage::Transfer);
  }
}

void Worker::poll() {
  // A turn that received Shutdown ends without waiting: the shutdown sequence follows at once.
  if (shutdown_) return;
  // Bytes to hash ahead are hashed in the time the loop would otherwise wait: the poll only
  // looks, and when no transfer has anything to read (commands do not count), one slice per
  // task is hashed instead. A loop kept busy by its transfers leaves the hashing to the
  // verification, as before.
  if (hash_ahead_waiting()) {
    int ready = 0;
    const CURLMcode rc = curl_multi_poll(multi_.get(), nullptr, 0, 0, &ready);
    // If the look itself fails, the code falls through to the ordinary waiting poll.
    if (rc == CURLM_OK) {
      if (ready == 0) hash_ahead();
      return;
    }
  }
  // A verification in progress takes its next slice in the next turn without waiting.
  const int wait = verification_waiting() ? 0 : kPollMilliseconds;
  const CURLMcode rc = curl_multi_poll(multi_.get(), nullptr, 0, wait, nullptr);
  if (rc == CURLM_OK) return;
  log_.error("download multi poll failed: {}", static_cast<int>(rc));
  // After a failed poll the loop sleeps a fixed time so it does not spin at full speed.
  platform::clock().sleep_for(std::chrono::milliseconds(kPollMilliseconds));
}

void Worker::expire_maps(Instant now) {
  // Entries whose deadline has passed are dropped; the Instant::max cooldowns of unreachable
  // providers are never reached, so those stay.
  std::erase_if(cooldowns_, [&](const auto& entry) { return entry.second <= now; });
  std::erase_if(ipv4_hosts_, [&](const auto& entry) { return entry.second <= now; });
  std::erase_if(rate_limited_hosts_, [&](const auto& entry) { return entry.second <= now; });
}

void Worker::start_due_work() {
  const Instant now = steady_now();
  std::vector<std::pair<std::string, bool>> probes;
  for (const auto& [id, task] : tasks_) {
    // Due probes are gathered first and started afterwards, so starting one never runs while
    // tasks_ is iterated; probe starts stop at the connection limit, segment starts are not
    // limited here.
    if (probe_due(task, now)) probes.emplace_back(id, task.probe.kind == ProbeKind::Range);
  }
  for (const auto& [id, range] : probes) {
    if (transfers_.size() >= config_.max_total_connections) break;
    start_probe(id, range);
  }
  std::vector<std::string> segment_tasks;
  for (const auto& [id, task] : tasks_) {
    if (segments_due(task, now)) segment_tasks.push_back(id);
  }
  for (const std::string& id : segment_tasks) start_segment(id);
}

void Worker::process_finished_transfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    // Only completion messages matter; the private pointer carries the transfer's token rather
    // than an address.
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    char* value = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &value) != CURLE_OK) continue;
    const auto token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    auto it = transfers_.find(token);
    // A token missing from the table, or bound to a different easy handle, marks a stale message,
    // which is skipped.
    if (it == transfers_.end() || it->second.transfer.handle() != easy) continue;
    auto record = remove_transfer(token);
    if (!record) continue;
    // The bytes the transfer gathered are written before its end is judged: a finished segment
    // must reach its end on disk, and a failed one resumes after the bytes it got.
    if (!record->is_probe()) {
      if (auto flushed = flush_pending(*record); !flushed) {
        fail_with(record->task_id, flushed.error());
        continue;
      }
    }
    on_transfer_done(*record, result);
  }
}

void Worker::check_deadlines() {
  const Instant now = steady_now();
  std::vector<uint64_t> expired;
  for (auto& [token, record] : transfers_) {
    CURL* easy = record.transfer.handle();
    // The connection moment is noted on the first turn where libcurl reports a pretransfer time or
    // a primary IP; it is the deadline base when no response has started yet.
    if (!record.connected_at) {
      curl_off_t pretransfer = 0;
      char* ip = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
      if (pretransfer > 0 || (ip && *ip)) record.connected_at = now;
    }
    const network::TransferHandler& handler = record.transfer.handler();
    // Once any body byte has arrived the deadline no longer applies. Example: with
    // first_byte_timeout 30 s, a response started 31 s ago and no body byte yet expires the
    // transfer.
    if (handler.first_body_byte_at) continue;
    std::optional<Instant> base = handler.response_started_at;
    if (!base) base = record.connected_at;
    if (base && now - *base >= config_.first_byte_timeout) expired.push_back(token);
  }
  // Expired transfers are removed after the scan so transfers_ is not changed while iterated; a
  // probe failure keeps whether it was a range probe.
  for (uint64_t token : expired) {
    auto record = remove_transfer(token);
    if (!record) continue;
    if (record->is_probe()) {
      DownloadError error = DownloadError::make(
          ErrorCode::FirstByteTimeout,
          fmt::format(fmt::runtime(messages::kProbeDeadline), config_.first_byte_timeout.count()));
      handle_probe_failure(record->task_id, std::get<ProbeTransfer>(record->kind).range,
                           std::move(error), &*record);
    } else {
      DownloadError error = DownloadError::make(ErrorCode::FirstByteTimeout,
                                                std::string(messages::kFirstByteTimeout));
      handle_segment_failure(record->task_id, record->segment().segment_id, std::move(error),
                             &*record);
    }
  }
}

}  // namespace lumivane_lib::download::worker
