/*
 * Holds one process-wide callback told of each write to a part file by path, offset and length.
 * set_observer replaces or clears it under a mutex, and notify copies the shared pointer under the
 * same mutex, then calls it outside the lock, so a replaced observer stays alive until the call in
 * progress returns.
 */
#include "download/worker/part_write_observer.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lumivane_lib::download::worker::part_writes {

namespace {

std::mutex g_mutex;
std::shared_ptr<const Observer> g_observer;
std::atomic<bool> g_installed{false};

}  // namespace

void set_observer(Observer observer) {
  std::lock_guard lock(g_mutex);
  // An empty observer clears the slot, and the flag follows.
  g_observer = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
  g_installed = static_cast<bool>(g_observer);
}

void notify(std::string_view part_path, uint64_t offset, uint64_t length) {
  // With nothing installed, this relaxed read lets notify return without taking the lock; the
  // locked copy below settles which observer, if any, is called.
  if (!g_installed.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const Observer> observer;
  {
    std::lock_guard lock(g_mutex);
    observer = g_observer;
  }
  // Called outside the lock, so that an observer may itself read files.
  if (observer) (*observer)(part_path, offset, length);
}

}  // namespace lumivane_lib::download::worker::part_writes
