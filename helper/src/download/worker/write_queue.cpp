/*
 * Queues body chunks in arrival order and keeps a byte total that callers check against a limit
 * before pushing; the total saturates at UINT64_MAX instead of wrapping.
 */
#include "download/worker/write_queue.h"

#include <algorithm>

namespace lumivane_lib::download::worker {

// An empty queue never needs room, so one chunk larger than the limit still gets in; with limit
// 100, 60 queued and length 50, the total is 110, so true.
bool WriteQueue::needs_room_for(uint64_t length) const {
  if (chunks_.empty()) return false;
  const uint64_t total = queued_bytes_ > UINT64_MAX - length ? UINT64_MAX : queued_bytes_ + length;
  return total > limit_;
}

bool WriteQueue::holds(const std::string& task_id, uint32_t segment_id) const {
  return std::any_of(chunks_.begin(), chunks_.end(), [&](const BodyChunk& chunk) {
    return chunk.segment_id == segment_id && chunk.task_id == task_id;
  });
}

void WriteQueue::push(BodyChunk chunk) {
  const uint64_t length = chunk.bytes.size();
  queued_bytes_ = queued_bytes_ > UINT64_MAX - length ? UINT64_MAX : queued_bytes_ + length;
  chunks_.push_back(std::move(chunk));
}

// With a task id, takes that task's oldest chunk and skips other tasks' chunks; with null, takes
// the oldest chunk overall.
std::optional<BodyChunk> WriteQueue::take_oldest(const std::string* task_id) {
  auto it = chunks_.begin();
  if (task_id) {
    it = std::find_if(chunks_.begin(), chunks_.end(),
                      [&](const BodyChunk& chunk) { return chunk.task_id == *task_id; });
  }
  if (it == chunks_.end()) return std::nullopt;
  BodyChunk chunk = std::move(*it);
  chunks_.erase(it);
  queued_bytes_ -= std::min<uint64_t>(queued_bytes_, chunk.bytes.size());
  return chunk;
}

}  // namespace lumivane_lib::download::worker
