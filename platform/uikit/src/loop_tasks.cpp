#include "loop_tasks.h"

#include <SDL.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace uikit::detail {
namespace {

struct Task {
  std::function<void()> work;
  bool ran = false;
  bool dropped = false;
};

struct LoopTasks {
  std::mutex mutex;
  std::condition_variable settled;
  std::deque<std::shared_ptr<Task>> waiting;
  bool ended = false;
};

LoopTasks& tasks() {
  static auto* t = new LoopTasks;  // a thread may still wait on it while the process ends
  return *t;
}

// Wakes the loop from its wait for events, so the task does not wait for the next input.
void wake_loop() {
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  (void)SDL_PushEvent(&event);
}

// Hands the outcome to the thread that waits for the task.
void settle(Task& task, bool ran) {
  LoopTasks& t = tasks();
  std::lock_guard lock(t.mutex);
  (ran ? task.ran : task.dropped) = true;
  t.settled.notify_all();
}

}  // namespace

bool run_on_loop(std::function<void()> work) {
  LoopTasks& t = tasks();
  auto task = std::make_shared<Task>();
  task->work = std::move(work);
  std::unique_lock lock(t.mutex);
  if (t.ended) return false;
  t.waiting.push_back(task);
  wake_loop();
  t.settled.wait(lock, [&] { return task->ran || task->dropped; });
  return task->ran;
}

void run_loop_tasks() {
  LoopTasks& t = tasks();
  std::deque<std::shared_ptr<Task>> now;
  {
    std::lock_guard lock(t.mutex);
    now.swap(t.waiting);
  }
  for (auto& task : now) {
    bool ran = false;
    try {
      task->work();
      ran = true;
    } catch (...) {
      settle(*task, ran);
      throw;
    }
    settle(*task, ran);
  }
}

void end_loop_tasks() {
  LoopTasks& t = tasks();
  std::lock_guard lock(t.mutex);
  t.ended = true;
  for (auto& task : t.waiting) task->dropped = true;
  t.waiting.clear();
  t.settled.notify_all();
}

}  // namespace uikit::detail
