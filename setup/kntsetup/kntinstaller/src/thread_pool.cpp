#include "thread_pool.h"

#include <algorithm>

#include "platform/dialogs.h"

namespace kntsetup::installer {

ThreadPoolImpl::~ThreadPoolImpl() { Stop(); }

bool ThreadPoolImpl::Start() {
  std::lock_guard workers_lock(workers_mutex_);
  if (running_.exchange(true)) return true;
  for (uint32_t i = 0; i < worker_count_; ++i) {
    auto worker = platform::thread::Thread::start({.name = "rjstat-worker"}, [this] {
      {
        std::lock_guard lock(workers_mutex_);
        worker_ids_.insert(std::this_thread::get_id());
      }
      WorkerLoop();
    });
    if (worker) workers_.push_back(std::move(*worker));
  }
  if (workers_.empty()) running_ = false;
  return !workers_.empty();
}

void ThreadPoolImpl::WorkerLoop() {
  // COM and OLE need no set-up on this platform; the loop is the pool's own.
  while (running_) {
    std::shared_ptr<IThreadTask> task;
    {
      // The pending list is checked and waited on under one lock, so a task posted in between
      // is never missed.
      std::unique_lock lock(pending_mutex_);
      wake_.wait(lock, [this] { return !running_ || !pending_tasks_.empty(); });
      if (!running_) break;
      task = std::move(pending_tasks_.front());
      pending_tasks_.pop_front();
    }
    {
      std::lock_guard lock(running_mutex_);
      running_tasks_.push_back(task);
    }
    try {
      task->Run();
    } catch (const std::exception& failure) {
      // A failing task never takes the worker (or the process) down.
      platform::dialogs::debug_output(std::string("ThreadPoolImpl: a task failed: ") +
                                      failure.what());
    }
    std::lock_guard lock(running_mutex_);
    running_tasks_.remove(task);
  }
}

void ThreadPoolImpl::Stop() {
  std::unique_lock workers_lock(workers_mutex_);
  if (!running_) return;
  if (worker_ids_.count(std::this_thread::get_id()) != 0) {
    platform::dialogs::debug_output("ThreadPoolImpl: a worker cannot stop its own pool");
    return;
  }
  {
    std::lock_guard lock(pending_mutex_);
    running_ = false;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(running_mutex_);
    for (const auto& task : running_tasks_) task->Cancel();
  }
  std::vector<platform::thread::Thread> workers = std::move(workers_);
  workers_.clear();
  // The workers register themselves under this lock; it is released while they are joined.
  workers_lock.unlock();
  for (auto& worker : workers) (void)worker.join();
  {
    std::lock_guard lock(workers_mutex_);
    worker_ids_.clear();
  }
  std::lock_guard lock(pending_mutex_);
  pending_tasks_.clear();
}

bool ThreadPoolImpl::Post(std::shared_ptr<IThreadTask> task) {
  bool queued = false;
  {
    std::lock_guard lock(pending_mutex_);
    pending_tasks_.push_back(std::move(task));
    queued = !pending_tasks_.empty();
  }
  wake_.notify_one();
  return queued;
}

size_t ThreadPoolImpl::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_tasks_.size();
}

}  // namespace kntsetup::installer
