// Segment transfers: starting due segments within the connection limits, registering every
// transfer on the multi handle, accepting a finished segment, tearing transfers down.
#include <fmt/format.h>

#include <algorithm>

#include "download/error/error_mapping.h"
#include "download/log.h"
#include "download/worker/response_checks.h"
#include "download/worker/worker.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

namespace {

// A task without a plan counts as zero committed bytes.
uint64_t sum_committed(const DownloadTask& task) {
  return task.plan.metadata ? committed_bytes(task.plan.metadata->segments) : 0;
}

// Linear search by segment id; nullptr when the task has no plan or no segment has that id.
const SegmentMetadata* find_segment(const DownloadTask& task, uint32_t id) {
  if (!task.plan.metadata) return nullptr;
  for (const SegmentMetadata& segment : task.plan.metadata->segments) {
    if (segment.id == id) return &segment;
  }
  return nullptr;
}

// The If-Range validator: a strong ETag, else Last-Modified.
std::optional<std::string> if_range_validator(const DownloadTask& task) {
  // A weak ETag (prefix "W/") is not used for If-Range, so Last-Modified is used instead, which
  // may itself be absent.
  if (task.probe.etag && !task.probe.etag->starts_with("W/")) return task.probe.etag;
  return task.probe.last_modified;
}

}  // namespace

// The DoH provider is set only when its index is inside providers_; IPv4-only applies while the
// host's fallback deadline is still in the future.
network::TransferOptions Worker::transfer_options(const DownloadTask& task,
                                                  bool fresh_connect) const {
  network::TransferOptions options;
  if (task.dns.on_doh && task.dns.provider < providers_.size()) {
    options.doh_provider = providers_[task.dns.provider].view();
  }
  auto ipv4 = ipv4_hosts_.find(task.host());
  options.ipv4_only = ipv4 != ipv4_hosts_.end() && ipv4->second > platform::clock().steady_now();
  options.fresh_connect = fresh_connect;
  options.revocation_best_effort = task.revocation_best_effort;
  return options;
}

// Running segments are collected from the task's tokens, skipping probes and tokens no longer in
// transfers_. A segment counts as unfinished until it is both fully committed and accepted into
// completed_segments, and ids come back in plan order.
std::vector<uint32_t> Worker::due_segments(const DownloadTask& task, Instant now) const {
  std::vector<uint32_t> due;
  if (!task.plan.metadata) return due;
  std::set<uint32_t> running;
  for (uint64_t token : task.running) {
    auto it = transfers_.find(token);
    if (it != transfers_.end() && !it->second.is_probe())
      running.insert(it->second.segment().segment_id);
  }
  for (const SegmentMetadata& segment : task.plan.metadata->segments) {
    const bool unfinished = segment.committed_end != segment.end_exclusive ||
                            !task.plan.completed_segments.contains(segment.id);
    if (!unfinished || running.contains(segment.id)) continue;
    auto retry = task.retry.segments.find(segment.id);
    if (retry != task.retry.segments.end() && retry->second.due_at &&
        *retry->second.due_at > now) {
      continue;
    }
    due.push_back(segment.id);
  }
  return due;
}

// Tokens whose transfer is gone, and probe transfers, are not counted.
uint64_t Worker::running_segments(const DownloadTask& task) const {
  uint64_t count = 0;
  for (uint64_t token : task.running) {
    auto it = transfers_.find(token);
    if (it != transfers_.end() && !it->second.is_probe()) ++count;
  }
  return count;
}

// Starts up to min(room under the task's concurrency limit, free global connections) segments. For
// example, limit 4 with 1 running and 6 of 8 connections in use gives room 3, free 2, so 2 starts.
void Worker::start_segment(const std::string& task_id) {
  if (!wait_for_doh_cooldown(task_id, ProbeKind::None)) return;
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const Instant now = platform::clock().steady_now();
  if (task->dns.wait_deadline) {
    if (*task->dns.wait_deadline > now) return;
    task->dns.wait_deadline.reset();
  }
  // A passed DNS wait is cleared before the connection check, so later calls do not recheck it.
  if (transfers_.size() >= config_.max_total_connections || !task->has_plan()) return;
  const uint64_t free = config_.max_total_connections - transfers_.size();
  const uint64_t running = running_segments(*task);
  const uint64_t limit = task->retry.concurrency_limit;
  const uint64_t room = limit > running ? limit - running : 0;
  const uint64_t count = std::min(room, free);
  uint64_t started = 0;
  for (uint32_t id : due_segments(*task, now)) {
    if (started == count) break;
    const SegmentStart outcome = start_one_segment(task_id, id);
    // Failed means the task was already failed, so nothing else happens; Full only stops the loop,
    // and the segments already started still move the task to Downloading.
    if (outcome != SegmentStart::Started) {
      if (outcome == SegmentStart::Failed) return;
      break;
    }
    ++started;
  }
  if (started > 0) transition_state(task_id, DownloadTaskState::Downloading);
}

// Expects the task to exist and to hold segment id, as ids from due_segments of a just-found task
// do.
Worker::SegmentStart Worker::start_one_segment(const std::string& task_id, uint32_t id) {
  DownloadTask* task = find_task(task_id);
  const SegmentMetadata segment = *find_segment(*task, id);
  // Without range support every attempt fetches the whole file from its first byte, so the
  // bytes land where they belong; a resumed offset would need a Range header.
  uint64_t range_start = segment.start;
  // With ranges a retry resumes at the committed offset: a segment 0 to 1000 with 400 committed
  // asks for "400-999".
  if (task->probe.range_supported && segment.committed_end != segment.end_exclusive) {
    range_start = segment.committed_end;
  }
  // operator[] creates a default entry for a segment never retried, so its first attempt is number
  // 1.
  const TargetRetry& retry = task->retry.segments[id];
  auto transfer = network::Transfer::create(body_capacity_);
  if (!transfer) {
    fail_with(task_id, transfer.error());
    return SegmentStart::Failed;
  }
  network::TransferOptions options = transfer_options(*task, retry.fresh_connect);
  const std::string url = task->effective_url();
  options.url = url;
  if (task->probe.range_supported) options.validator = if_range_validator(*task);
  if (auto configured = network::configure_transfer(*transfer, config_, options); !configured) {
    fail_with(task_id, configured.error());
    return SegmentStart::Failed;
  }
  if (task->probe.range_supported) {
    // HTTP ranges are inclusive, hence end_exclusive - 1.
    const std::string range = fmt::format("{}-{}", range_start, segment.end_exclusive - 1);
    if (auto rc = curl_easy_setopt(transfer->handle(), CURLOPT_RANGE, range.c_str());
        rc != CURLE_OK) {
      fail_with(task_id, error::curl_error(rc, transfer->error_text()));
      return SegmentStart::Failed;
    }
  }
  const uint32_t attempt = retry.attempts + 1;
  // next_write_offset starts at range_start; on_segment_done requires it to reach end_exclusive.
  TransferRecord record{
      .token = 0,
      .task_id = task_id,
      .generation = task->generation,
      .kind = SegmentTransfer{id, range_start, segment.end_exclusive, task->probe.range_supported},
      .attempt = attempt,
      .transfer = std::move(transfer).value(),
      .doh_provider = task->dns.on_doh ? std::optional<uint8_t>(task->dns.provider) : std::nullopt,
      .dns_epoch = task->dns.epoch,
      .connected_at = std::nullopt,
      .next_write_offset = range_start,
      .response_checked = false,
      .pending = {}};
  // Full tells start_segment to stop starting segments; the task is then looked up again, and the
  // retry entry is fetched anew instead of reusing the earlier reference.
  if (!attach_transfer(std::move(record))) return SegmentStart::Full;
  task = find_task(task_id);
  if (!task) return SegmentStart::Failed;
  TargetRetry& attached = task->retry.segments[id];
  attached.due_at.reset();
  attached.fresh_connect = false;
  log_.debug(
      "download segment_started task_id={} generation={} segment_id={} attempt={} "
      "range_start={} range_end_exclusive={}",
      task_id, task->generation, id, attempt, range_start, segment.end_exclusive);
  return SegmentStart::Started;
}

// Returns false without failing the task when the connection cap is reached, but only after
// calling fail_with when libcurl rejects the handle. The token is stored in the easy handle's
// private pointer so a finished handle can be mapped back to its record.
bool Worker::attach_transfer(TransferRecord record) {
  if (transfers_.size() >= config_.max_total_connections) return false;
  const uint64_t token = next_token_++;
  record.token = token;
  CURL* easy = record.transfer.handle();
  const std::string task_id = record.task_id;
  if (auto rc = curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(token));
      rc != CURLE_OK) {
    fail_with(task_id, error::curl_error(rc, record.transfer.error_text()));
    return false;
  }
  if (auto rc = curl_multi_add_handle(multi_.get(), easy); rc != CURLM_OK) {
    fail_with(task_id, DownloadError::make(ErrorCode::InternalError, curl_multi_strerror(rc)));
    return false;
  }
  // The write callback captures only the token, and write_through resolves it through the map on
  // each call.
  if (DownloadTask* task = find_task(task_id)) task->running.insert(token);
  if (!record.is_probe()) {
    // libcurl calls this inside curl_multi_perform, while the record sits in the transfer map.
    record.transfer.handler().write_through = [this, token](std::span<const char> bytes) {
      return write_through(token, bytes);
    };
  }
  transfers_.emplace(token, std::move(record));
  publish_snapshot(task_id);
  return true;
}

// The record is moved out and erased before the handle leaves the multi handle; if libcurl reports
// an error the task is failed, but the record is still returned.
std::optional<TransferRecord> Worker::remove_transfer(uint64_t token) {
  auto it = transfers_.find(token);
  if (it == transfers_.end()) return std::nullopt;
  TransferRecord record = std::move(it->second);
  transfers_.erase(it);
  if (auto rc = curl_multi_remove_handle(multi_.get(), record.transfer.handle()); rc != CURLM_OK) {
    fail_with(record.task_id,
              DownloadError::make(ErrorCode::InternalError, curl_multi_strerror(rc)));
  }
  if (DownloadTask* task = find_task(record.task_id)) task->running.erase(token);
  return record;
}

// Tokens are collected first because remove_transfer erases from transfers_, which would
// invalidate the loop's iterator. Pending bytes of segment transfers are flushed; the first flush
// error is kept while all transfers are still removed.
DownloadResult<void> Worker::abort_task_transfers(const std::string& task_id) {
  std::vector<uint64_t> tokens;
  for (const auto& [token, record] : transfers_) {
    if (record.task_id == task_id) tokens.push_back(token);
  }
  DownloadResult<void> result;
  for (uint64_t token : tokens) {
    auto record = remove_transfer(token);
    if (!record || record->is_probe()) continue;
    if (auto flushed = flush_pending(*record); !flushed && result) result = flushed;
  }
  if (DownloadTask* task = find_task(task_id)) task->running.clear();
  return result;
}

// Complete only when nothing runs or waits (no transfer, pending probe or DNS wait) and every
// segment is fully committed and accepted; never during shutdown.
bool Worker::ready_to_complete(const DownloadTask& task) const {
  if (shutdown_) return false;
  if (task.state != DownloadTaskState::Pending && task.state != DownloadTaskState::Downloading) {
    return false;
  }
  if (!task.running.empty() || task.probe.kind != ProbeKind::None || task.dns.wait_deadline ||
      !task.has_plan()) {
    return false;
  }
  return std::all_of(task.plan.metadata->segments.begin(), task.plan.metadata->segments.end(),
                     [&](const SegmentMetadata& segment) {
                       return segment.committed_end == segment.end_exclusive &&
                              task.plan.completed_segments.contains(segment.id);
                     });
}

// The order matters: leftover bytes are queued before validation, the response and byte count are
// checked, a checkpoint is written, and only then is the segment accepted.
void Worker::on_segment_done(TransferRecord& record) {
  const std::string task_id = record.task_id;
  const SegmentTransfer request = record.segment();
  // Bytes that arrived after the last collection still belong to this segment.
  auto rest = take_segment_body(record);
  if (!rest) return handle_segment_failure(task_id, request.segment_id, rest.error(), &record);
  if (*rest) queue_chunk(std::move(**rest));
  DownloadTask* task = find_task(task_id);
  if (!task || !task->probe.total) return;
  const network::TransferHandler& handler = record.transfer.handler();
  long status = 0;
  curl_easy_getinfo(record.transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
  if (auto valid = validate_segment_response(
          static_cast<uint32_t>(status), handler.header_lines,
          {request.range_start, request.range_end_exclusive, *task->probe.total, request.ranged});
      !valid) {
    return handle_segment_failure(task_id, request.segment_id, valid.error(), &record);
  }
  // A ranged request 400 to 1000 that stopped at offset 900 reports "expected 600 bytes, received
  // 500 bytes".
  if (record.next_write_offset != request.range_end_exclusive) {
    DownloadError short_body = DownloadError::make(
        segment_length_code(request.ranged),
        fmt::format("segment {} expected {} bytes, received {} bytes", request.segment_id,
                    request.range_end_exclusive - request.range_start,
                    record.next_write_offset - request.range_start));
    return handle_segment_failure(task_id, request.segment_id, std::move(short_body), &record);
  }
  // The checkpoint comes before acceptance, so the committed offsets checked below reflect the
  // written bytes.
  if (auto checkpoint = checkpoint_transfer(task_id); !checkpoint) {
    return fail_with(task_id, checkpoint.error());
  }
  task = find_task(task_id);
  if (!task) return;
  task->retry.segments.erase(request.segment_id);
  // Each success lowers the failure count by one and raises concurrency by one, capped at
  // min(segment count, at least 1, max_segments): limit 2 with 8 segments and max_segments 4
  // becomes 3.
  if (task->retry.consecutive_failures > 0) --task->retry.consecutive_failures;
  const uint64_t ceiling = std::min<uint64_t>(
      std::max<uint64_t>(task->plan.metadata->segments.size(), 1), config_.max_segments);
  task->retry.concurrency_limit = std::min(task->retry.concurrency_limit + 1, ceiling);
  const SegmentMetadata* segment = find_segment(*task, request.segment_id);
  // After the checkpoint the segment must be committed up to its end; otherwise the task fails
  // with an internal error instead of being accepted.
  if (!segment || segment->committed_end != segment->end_exclusive) {
    DownloadError error = DownloadError::make(
        ErrorCode::InternalError,
        fmt::format("segment {} transfer completed but its committed offset did not reach {}",
                    request.segment_id, segment ? segment->end_exclusive : 0));
    error.details.segment_id = request.segment_id;
    error.details.range_start = request.range_start;
    error.details.range_end_exclusive = request.range_end_exclusive;
    return fail_with(task_id, std::move(error));
  }
  task->plan.completed_segments.insert(request.segment_id);
  log_.debug(
      "download segment_completed task_id={} segment_id={} range_start={} "
      "range_end_exclusive={} committed_bytes={} total_bytes={}",
      task_id, request.segment_id, segment->start, segment->end_exclusive, sum_committed(*task),
      *task->probe.total);
  // Either the whole task completes or the freed connection is used for the next due segments.
  if (ready_to_complete(*task)) return complete_task(task_id);
  start_segment(task_id);
}

}  // namespace lumivane_lib::download::worker
