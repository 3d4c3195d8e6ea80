// Body bytes from the transfers' buffers through the bounded write queue to their offsets in
// the part file, and each segment's committed end with them.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "download/error/error_mapping.h"
#include "download/log.h"
#include "download/manager/messages.h"
#include "download/worker/part_write_observer.h"
#include "download/worker/response_checks.h"
#include "download/worker/worker.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

namespace {

// Speed is recomputed at most once per interval, so a very short gap cannot yield a wild rate.
constexpr auto kSpeedSampleInterval = std::chrono::milliseconds(250);
// After this many written bytes the disk is asked to start writing them out, so that it works
// while the transfers go on and a checkpoint's flush finds little left to wait for.
constexpr uint64_t kWriteOutStep = 8u * 1024 * 1024;

SegmentMetadata* find_segment(DownloadTask& task, uint32_t id) {
  if (!task.plan.metadata) return nullptr;
  auto& segments = task.plan.metadata->segments;
  // The common case, a plan whose ids equal positions, is found directly; otherwise the segments
  // are searched by id.
  if (id < segments.size() && segments[id].id == id) return &segments[id];
  auto it = std::find_if(segments.begin(), segments.end(),
                         [&](const SegmentMetadata& segment) { return segment.id == id; });
  return it == segments.end() ? nullptr : &*it;
}

// The response's status and headers, checked at its first body bytes.
DownloadResult<void> check_response_once(TransferRecord& record, uint64_t total) {
  // After the first chunk's status and headers pass, later chunks skip the check; a failed check
  // leaves response_checked false.
  if (record.response_checked) return {};
  const SegmentTransfer& request = record.segment();
  long status = 0;
  curl_easy_getinfo(record.transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
  auto valid = validate_segment_response(
      static_cast<uint32_t>(status), record.transfer.handler().header_lines,
      {request.range_start, request.range_end_exclusive, total, request.ranged});
  if (!valid) return fail(valid.error());
  record.response_checked = true;
  return {};
}

// Whether `length` bytes at `next` (no overflow) stay inside the requested range.
bool fits_request(const SegmentTransfer& request, uint64_t next, uint64_t length) {
  return next >= request.range_start && next + length <= request.range_end_exclusive;
}

DownloadError internal(std::string message) {
  return DownloadError::make(ErrorCode::InternalError, std::move(message));
}

void sample_speed(DownloadTask& task) {
  const Instant now = platform::clock().steady_now();
  const auto elapsed = now - task.speed_sample_at;
  if (elapsed < kSpeedSampleInterval) return;
  // Elapsed time is at least the sample interval here, so seconds is never zero. Example: 1 000
  // 000 bytes grown over 0.5 s gives 2 000 000 per second; a count that went down gives 0.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double grown = task.downloaded_bytes >= task.speed_sample_bytes
                           ? static_cast<double>(task.downloaded_bytes - task.speed_sample_bytes)
                           : 0.0;
  task.speed = static_cast<uint64_t>(grown / seconds);
  task.speed_sample_at = now;
  task.speed_sample_bytes = task.downloaded_bytes;
}

}  // namespace

// Work is gathered while walking transfers_ and carried out afterwards, so queueing chunks,
// resuming paused handles and failing tasks or segments never run during that walk.
void Worker::collect_bodies() {
  std::vector<BodyChunk> chunks;
  std::vector<std::pair<uint64_t, DownloadError>> failed;
  std::vector<std::pair<std::string, DownloadError>> unwritten;
  std::vector<uint64_t> paused;
  for (auto& [token, record] : transfers_) {
    network::TransferHandler& handler = record.transfer.handler();
    if (record.is_probe()) {
      handler.take_body();  // a probe never keeps body bytes
    } else {
      // The gathered bytes come before the buffered ones, so they reach the disk first; a write
      // error fails the task as one of a queued chunk does.
      if (!handler.body.empty()) {
        if (auto flushed = flush_pending(record); !flushed) {
          unwritten.emplace_back(record.task_id, flushed.error());
          continue;
        }
      }
      // A body that fails its checks removes the transfer and fails its segment below; valid
      // chunks are queued only after the walk.
      auto taken = take_segment_body(record);
      if (!taken) {
        failed.emplace_back(token, taken.error());
        continue;
      }
      if (*taken) chunks.push_back(std::move(**taken));
    }
    // A paused transfer is resumed once its buffered bytes have been taken, so libcurl can deliver
    // more.
    if (handler.paused) {
      handler.paused = false;
      paused.push_back(token);
    }
  }
  for (BodyChunk& chunk : chunks) queue_chunk(std::move(chunk));
  for (uint64_t token : paused) {
    auto it = transfers_.find(token);
    if (it == transfers_.end()) continue;
    // A failure to resume fails the whole task with libcurl's code and error text.
    if (auto rc = curl_easy_pause(it->second.transfer.handle(), CURLPAUSE_CONT); rc != CURLE_OK) {
      const std::string task_id = it->second.task_id;
      fail_with(task_id, error::curl_error(rc, it->second.transfer.error_text()));
    }
  }
  // Write failures fail the whole task; invalid bodies fail only their segment, through the
  // segment failure path that receives the removed record.
  for (auto& [task_id, error] : unwritten) fail_with(task_id, std::move(error));
  for (auto& [token, error] : failed) {
    auto record = remove_transfer(token);
    if (!record) continue;
    handle_segment_failure(record->task_id, record->segment().segment_id, std::move(error),
                           &*record);
  }
}

DownloadResult<std::optional<BodyChunk>> Worker::take_segment_body(TransferRecord& record) {
  network::TransferHandler& handler = record.transfer.handler();
  // An empty buffer yields no chunk and no error.
  if (handler.body.empty()) return std::optional<BodyChunk>();
  std::vector<std::byte> bytes = handler.take_body();
  // The next chunk gets its whole buffer at once: growing it step by step would copy every
  // byte up to twice more on its way to the disk.
  handler.body.reserve(static_cast<size_t>(handler.capacity));
  const SegmentTransfer& request = record.segment();
  const uint64_t next = record.next_write_offset;
  const uint64_t length = bytes.size();
  // next_write_offset advances even when the chunk is rejected below, saturating at UINT64_MAX on
  // overflow.
  const bool overflow = next > UINT64_MAX - length;
  record.next_write_offset = overflow ? UINT64_MAX : next + length;
  const DownloadTask* task = find_task(record.task_id);
  // The response is checked only for the task's current generation and once the probe has found
  // the total; a chunk of an older generation passes here and is dropped by queue_chunk.
  const bool current = task && task->generation == record.generation && task->probe.total;
  if (current) {
    auto valid = check_response_once(record, *task->probe.total);
    if (!valid) return fail(valid.error());
  }
  // Overflowing and out-of-range bytes fail with a code chosen by whether the request was ranged.
  if (overflow) {
    return fail(DownloadError::make(segment_length_code(request.ranged),
                                    std::string(messages::kSegmentWriteOverflow)));
  }
  if (!fits_request(request, next, length)) {
    return fail(DownloadError::make(segment_length_code(request.ranged),
                                    std::string(messages::kBodyBeyondRange)));
  }
  return std::optional<BodyChunk>(BodyChunk{.task_id = record.task_id,
                                            .generation = record.generation,
                                            .segment_id = request.segment_id,
                                            .offset = next,
                                            .bytes = std::move(bytes)});
}

void Worker::queue_chunk(BodyChunk chunk) {
  const DownloadTask* task = find_task(chunk.task_id);
  // Chunks of a task that is gone, or of an older generation, are dropped without writing.
  if (!task || task->generation != chunk.generation) {
    log_.debug("download stale_body_discarded task_id={} generation={}", chunk.task_id,
               chunk.generation);
    return;
  }
  // While the queue lacks room, the oldest chunk of any task is written first; once nothing is
  // left to write the chunk is pushed regardless, and a write error ends in fail_with with this
  // chunk not pushed.
  while (queue_.needs_room_for(chunk.bytes.size())) {
    auto wrote = write_queued_chunk(nullptr);
    if (!wrote) return fail_with(chunk.task_id, wrote.error());
    if (!*wrote) break;
  }
  queue_.push(std::move(chunk));
}

DownloadResult<bool> Worker::write_queued_chunk(const std::string* task_id) {
  // A null task_id takes the oldest chunk of any task; false means nothing was queued, true means
  // a chunk was taken, whether written or dropped as stale.
  std::optional<BodyChunk> chunk = queue_.take_oldest(task_id);
  if (!chunk) return false;
  DownloadTask* task = find_task(chunk->task_id);
  if (!task) return fail(internal("cache references missing task"));
  if (task->generation != chunk->generation) {
    log_.debug("download stale_cache_discarded task_id={} generation={}", chunk->task_id,
               chunk->generation);
    return true;
  }
  if (auto written = write_segment_bytes(*task, chunk->segment_id, chunk->offset, chunk->bytes);
      !written) {
    return fail(written.error());
  }
  return true;
}

// Returns true only when the bytes were taken here, into the record's pending buffer or straight
// to the part file; false means they were not taken, for probes, stale generations, unknown
// totals, failed checks, out-of-range bytes, queued chunks or failed writes.
bool Worker::write_through(uint64_t token, std::span<const char> bytes) {
  auto it = transfers_.find(token);
  if (it == transfers_.end() || it->second.is_probe()) return false;
  TransferRecord& record = it->second;
  DownloadTask* task = find_task(record.task_id);
  if (!task || task->generation != record.generation || !task->probe.total) return false;
  if (!check_response_once(record, *task->probe.total)) return false;
  const SegmentTransfer& request = record.segment();
  const uint64_t next = record.next_write_offset;
  const uint64_t length = bytes.size();
  if (next > UINT64_MAX - length || !fits_request(request, next, length)) return false;
  // Bytes for a segment that still has chunks queued are refused, so they cannot reach the file
  // before those earlier bytes.
  if (queue_.holds(record.task_id, request.segment_id)) return false;
  const std::span<const std::byte> raw(reinterpret_cast<const std::byte*>(bytes.data()), length);
  // The buffer grows only while it and every byte waiting elsewhere stay within the write-queue
  // limit; a chunk that does not fit even into an empty buffer is written as it comes.
  const auto fits = [&] {
    const uint64_t waiting = unwritten_bytes();
    return record.pending.size() + length <= kSegmentWriteBytes && waiting <= queue_.limit() &&
           length <= queue_.limit() - waiting;
  };
  // When the new bytes do not fit, the pending buffer is flushed first to keep writes in order,
  // and fits is asked again because the flush freed room.
  if (!fits() && !record.pending.empty() && !flush_pending(record)) return false;
  if (fits()) {
    record.pending.append(next, raw);
  } else if (!write_segment_bytes(*task, request.segment_id, next, raw)) {
    return false;
  }
  // The offset moves only after the bytes were buffered or written.
  record.next_write_offset = next + length;
  return true;
}

DownloadResult<void> Worker::flush_pending(TransferRecord& record) {
  if (record.pending.empty()) return {};
  DownloadTask* task = find_task(record.task_id);
  // Pending bytes of an older generation or of a terminal task are dropped rather than written,
  // which counts as success.
  if (!task || task->generation != record.generation || is_terminal(task->state)) {
    log_.debug("download stale_cache_discarded task_id={} generation={}", record.task_id,
               record.generation);
    record.pending.clear();
    return {};
  }
  if (auto written = write_segment_bytes(*task, record.segment().segment_id,
                                         record.pending.offset(), record.pending.bytes());
      !written) {
    // On a write error the pending bytes stay in the buffer.
    return written;
  }
  record.pending.clear();
  return {};
}

// Stops at the first failure, leaving later transfers' pending bytes in place.
DownloadResult<void> Worker::flush_task_pending(const std::string& task_id) {
  for (auto& [token, record] : transfers_) {
    if (record.task_id != task_id || record.is_probe()) continue;
    if (auto flushed = flush_pending(record); !flushed) return flushed;
  }
  return {};
}

// Queued chunks plus every transfer's pending buffer: the total that write_through keeps within
// the queue limit.
uint64_t Worker::unwritten_bytes() const {
  uint64_t total = queue_.queued_bytes();
  for (const auto& [token, record] : transfers_) total += record.pending.size();
  return total;
}

DownloadResult<void> Worker::write_segment_bytes(DownloadTask& task, uint32_t segment_id,
                                                 uint64_t offset,
                                                 std::span<const std::byte> bytes) {
  const uint64_t length = bytes.size();
  if (offset > UINT64_MAX - length) {
    return fail(DownloadError::make(ErrorCode::FileSizeUnsupported,
                                    std::string(messages::kWrittenRangeOverflow)));
  }
  const uint64_t end = offset + length;
  SegmentMetadata* segment = find_segment(task, segment_id);
  if (!segment) {
    return fail(internal(fmt::format("cache references missing segment {}", segment_id)));
  }
  if (offset < segment->start || end > segment->end_exclusive) {
    return fail(
        internal(fmt::format("cache range {}..{} is outside segment {} bounds {}..{}", offset, end,
                             segment->id, segment->start, segment->end_exclusive)));
  }
  // A write may repeat or overlap committed bytes but may not start past committed_end, so the
  // committed part stays gapless. Example: with committed_end 1000, 200 bytes at 900 are accepted
  // and move it to 1100; a write at 1200 fails.
  if (segment->committed_end < offset) {
    return fail(internal(
        fmt::format("cache range for segment {} created a gap: committed_end={}, write_start={}",
                    segment->id, segment->committed_end, offset)));
  }
  if (!task.plan.part_file.is_open()) {
    return fail(internal(std::string(messages::kPartFileNotOpen)));
  }
  // Bytes rewritten below the hashed offset (a segment fetched again from its start) would
  // leave the running digest describing bytes the file no longer holds.
  if (offset < task.plan.digest.hashed()) {
    log_.debug(
        "download digest_ahead_stopped task_id={} reason=rewritten below the hashed bytes "
        "write_offset={} hashed_bytes={}",
        task.task_id, offset, task.plan.digest.hashed());
    task.plan.digest.stop_ahead();
  }
  part_writes::notify(task.paths.part_path, offset, length);
  if (auto written = task.plan.part_file.write_at(offset, bytes); !written) {
    return fail(error_from_io(ErrorCode::FileWriteFailed, DownloadFileOperation::WritePart,
                              task.paths.part_path, written.error()));
  }
  task.plan.unwritten_out += length;
  // The counter restarts after each kWriteOutStep bytes of writes, and each restart asks for one
  // writeback.
  if (task.plan.unwritten_out >= kWriteOutStep) {
    task.plan.unwritten_out = 0;
    (void)task.plan.part_file.start_writeback();  // only a hint; the checkpoint's flush decides
  }
  // committed_end never moves back on a rewrite below it; committed.add returns only bytes not
  // counted before, so a rewrite does not grow downloaded_bytes, which saturates at UINT64_MAX.
  segment->committed_end = std::max(segment->committed_end, end);
  const uint64_t newly = task.plan.committed.add(offset, end);
  task.downloaded_bytes =
      task.downloaded_bytes > UINT64_MAX - newly ? UINT64_MAX : task.downloaded_bytes + newly;
  sample_speed(task);
  task.progress_unpublished = true;
  return {};
}

}  // namespace lumivane_lib::download::worker
