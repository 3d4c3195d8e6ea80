// Body bytes on their way from a transfer to the part file: a FIFO of chunks bounded by the
// write-queue limit. The worker writes the oldest chunks whenever a new one would not fit, and
// all of a task's chunks at each checkpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lumivane_lib::download::worker {

struct BodyChunk {
  std::string task_id;
  uint64_t generation = 0;
  uint32_t segment_id = 0;
  uint64_t offset = 0;  // absolute offset in the part file
  std::vector<std::byte> bytes;
};

class WriteQueue {
 public:
  explicit WriteQueue(uint64_t limit) : limit_(limit) {}

  uint64_t limit() const { return limit_; }
  uint64_t queued_bytes() const { return queued_bytes_; }
  bool empty() const { return chunks_.empty(); }
  size_t size() const { return chunks_.size(); }
  // Whether `length` more bytes would exceed the limit while chunks wait (a chunk always fits
  // into an empty queue).
  bool needs_room_for(uint64_t length) const;

  // Whether a chunk of this task's segment waits in the queue.
  bool holds(const std::string& task_id, uint32_t segment_id) const;

  void push(BodyChunk chunk);
  // Takes the oldest chunk, or the oldest of `task_id` when one is given.
  std::optional<BodyChunk> take_oldest(const std::string* task_id = nullptr);

 private:
  std::deque<BodyChunk> chunks_;
  uint64_t queued_bytes_ = 0;
  uint64_t limit_ = 0;
};

}  // namespace lumivane_lib::download::worker
