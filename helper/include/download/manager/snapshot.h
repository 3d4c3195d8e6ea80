// What the manager sees of a task: one `TaskSnapshot` per task id in a map that the worker
// publishes into and the manager reads, behind one readers-writer lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "download/error/error.h"
#include "download/worker/task_state.h"

namespace lumivane_lib::download {

struct TaskSnapshot {
  std::string task_id;
  std::string file_name;
  DownloadTaskState state = DownloadTaskState::Pending;
  std::optional<uint64_t> total_bytes;
  uint64_t downloaded_bytes = 0;
  // The largest retry attempt count among the task's probe and segments.
  uint32_t retry_count = 0;
  // Where the file was committed (set on completion): the final path or a numbered variant.
  std::optional<std::string> final_path;
  // The most recent error, also one that was retried; and the one that made the task Failed.
  std::optional<DownloadError> last_error;
  std::optional<DownloadError> error;
  // Bytes per second written to the part file, sampled at most every quarter second.
  uint64_t speed = 0;
};

// The shared map. A thread that fails (throws) while it holds the lock poisons it; every later
// access then reports the poisoning instead of trusting the map.
class SnapshotMap {
 public:
  // A copy of one snapshot (nothing when the id has none); nullopt-of-optional when poisoned.
  std::optional<std::optional<TaskSnapshot>> get(const std::string& task_id) const;
  // Inserts or replaces one snapshot; false when the map is poisoned (nothing written).
  bool put(const TaskSnapshot& snapshot);
  // Removes one snapshot; false when poisoned.
  bool erase(const std::string& task_id);

  // Runs `change` on the entries under the write lock. False when poisoned; an exception thrown
  // by `change` poisons the map and is passed on.
  template <class Change>
  bool with_write(Change&& change) {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return false;
    try {
      change(entries_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
    return true;
  }

  // Waits until a publish has changed some task's state since `seen` (a counter the caller keeps,
  // updated here) or until `deadline`. The manager polls through this, so a task that finishes
  // is noticed at once instead of at the next poll.
  void wait_for_state_change(uint64_t& seen, std::chrono::steady_clock::time_point deadline);

  bool poisoned() const { return poisoned_.load(); }
  // Marks the map poisoned, as a failed writer would (tests of the callers' handling).
  void poison() { poisoned_.store(true); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::map<std::string, TaskSnapshot> entries_;
  std::mutex change_mutex_;
  std::condition_variable changed_;
  uint64_t state_changes_ = 0;
};

}  // namespace lumivane_lib::download
