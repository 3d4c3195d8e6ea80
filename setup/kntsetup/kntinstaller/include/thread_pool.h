// The statistics module's small thread pool: queued tasks run in order on a fixed number of
// worker threads (one by default), which the pool owns and joins when it stops.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace kntsetup::installer {

class IThreadPool {
 public:
  virtual bool IsStopped() const = 0;
  virtual ~IThreadPool() = default;
};

class IThreadTask {
 public:
  virtual ~IThreadTask() = default;
  virtual void SetOwner(IThreadPool* pool) = 0;
  virtual void Cancel() = 0;
  virtual void Run() = 0;
};

// A task that calls one callable without arguments; Cancel does nothing (a running call ends by
// itself). Run with an empty callable throws std::bad_function_call.
class EasyTask0 final : public IThreadTask {
 public:
  explicit EasyTask0(std::function<void()> call) : call_(std::move(call)) {}
  void SetOwner(IThreadPool* pool) override { owner_ = pool; }
  void Cancel() override {}
  void Run() override { call_(); }

 private:
  IThreadPool* owner_ = nullptr;
  std::function<void()> call_;
};

class ThreadPoolImpl : public IThreadPool {
 public:
  ThreadPoolImpl() = default;
  ~ThreadPoolImpl() override;  // stops the pool
  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;

  // Not running.
  bool IsStopped() const override { return !running_.load(); }

  // Sets the running flag and starts the worker threads; nothing when the pool runs already.
  // False when no worker could be started (the pool then stays stopped).
  bool Start();
  // Clears the running flag, wakes and cancels, joins every worker and drops the tasks that
  // never ran. Nothing when the pool is not running. A worker cannot stop its own pool.
  void Stop();
  // Appends a task and wakes one worker; true when the pending list holds a task afterwards.
  bool Post(std::shared_ptr<IThreadTask> task);

  size_t pending_count() const;

 protected:
  uint32_t worker_count_ = 1;

 private:
  void WorkerLoop();

  std::list<std::shared_ptr<IThreadTask>> running_tasks_;
  std::mutex running_mutex_;
  std::list<std::shared_ptr<IThreadTask>> pending_tasks_;
  mutable std::mutex pending_mutex_;  // also the wait mutex of the condition variable
  std::condition_variable wake_;
  std::vector<platform::thread::Thread> workers_;
  std::set<std::thread::id> worker_ids_;
  std::mutex workers_mutex_;
  std::atomic<bool> running_{false};
};

}  // namespace kntsetup::installer
