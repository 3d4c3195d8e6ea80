/*
 * Keeps a thread-safe map of task snapshots. Reads share mutex_ and writes go through with_write,
 * while a counter under change_mutex_ lets a waiter sleep until some task's state changes or a
 * deadline passes.
 */
#include "download/manager/snapshot.h"

#include <mutex>

namespace lumivane_lib::download {

// An empty outer value means the map is poisoned; an empty inner one means there is no such task.
std::optional<std::optional<TaskSnapshot>> SnapshotMap::get(const std::string& task_id) const {
  std::shared_lock lock(mutex_);
  if (poisoned_.load()) return std::nullopt;
  auto it = entries_.find(task_id);
  if (it == entries_.end()) return std::optional<TaskSnapshot>();
  return std::optional<TaskSnapshot>(it->second);
}

bool SnapshotMap::put(const TaskSnapshot& snapshot) {
  bool state_changed = false;
  const bool written = with_write([&](auto& entries) {
    auto it = entries.find(snapshot.task_id);
    // Only a new task or a new state bumps the counter; byte-count updates wake no one.
    state_changed = it == entries.end() || it->second.state != snapshot.state;
    entries.insert_or_assign(snapshot.task_id, snapshot);
  });
  if (written && state_changed) {
    {
      std::lock_guard lock(change_mutex_);
      ++state_changes_;
    }
    changed_.notify_all();
  }
  return written;
}

void SnapshotMap::wait_for_state_change(uint64_t& seen,
                                        std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(change_mutex_);
  changed_.wait_until(lock, deadline, [&] { return state_changes_ != seen; });
  seen = state_changes_;
}

bool SnapshotMap::erase(const std::string& task_id) {
  return with_write([&](auto& entries) { entries.erase(task_id); });
}

}  // namespace lumivane_lib::download
