/*
 * Runs a function on a pthread, with an optional stack size and system name. The Thread and the
 * running thread share one State: the new thread gets its own reference through a heap-allocated
 * shared_ptr, so State lives until both let go. Any exception from the body is caught and kept as
 * text, and join returns it. A Thread that is moved onto or destroyed while still joinable is
 * joined first.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/errors.h"

namespace platform::thread {

namespace {

// Linux keeps 15 bytes of a thread name (16 with the terminating zero).
constexpr size_t kSystemNameBytes = 15;

}  // namespace

// finished is set once the body has returned; failure is written before that release store and
// read by join after pthread_join.
struct Thread::State {
  pthread_t handle{};
  std::function<void()> body;
  std::string system_name;
  std::atomic<bool> finished{false};
  std::optional<std::string> failure;
};

Thread::Thread(Thread&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

// The current thread is joined before this object takes the other's state, so it is never left
// without a handle.
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

namespace {

// The thread's entry: it holds its own reference to the state, so a detached thread never
// touches freed memory.
void* thread_entry(void* argument) {
  auto* owned = static_cast<std::shared_ptr<Thread::State>*>(argument);
  std::shared_ptr<Thread::State> state = std::move(*owned);
  delete owned;
  if (!state->system_name.empty()) {
    ::pthread_setname_np(::pthread_self(), state->system_name.c_str());
  }
  try {
    state->body();
  } catch (const std::exception& failure) {
    state->failure = failure.what();
  } catch (...) {
    state->failure = "unknown exception";
  }
  // Clearing the body destroys its captured objects on this thread, before finished reports true.
  state->body = nullptr;
  // Pairs with the acquire load in finished(), so a reader that sees true also sees failure.
  state->finished.store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace

Result<Thread> Thread::start(const ThreadOptions& options, std::function<void()> body) {
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  const std::string& shown = options.system_name.empty() ? options.name : options.system_name;
  // Keeps the first 15 bytes: a 20-character name is cut to 15, because pthread_setname_np rejects
  // longer names.
  state->system_name = shown.substr(0, kSystemNameBytes);
  pthread_attr_t attributes;
  if (int rc = ::pthread_attr_init(&attributes); rc != 0) {
    return error_from_errno(rc, "create thread " + options.name);
  }
  if (options.stack_bytes != 0) {
    if (int rc = ::pthread_attr_setstacksize(&attributes, options.stack_bytes); rc != 0) {
      ::pthread_attr_destroy(&attributes);
      return error_from_errno(rc, "create thread " + options.name);
    }
  }
  // The thread takes ownership of this copy and deletes it in thread_entry; if creation fails, no
  // thread exists, so it is deleted here.
  auto* handed = new std::shared_ptr<State>(state);
  const int rc = ::pthread_create(&state->handle, &attributes, thread_entry, handed);
  ::pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete handed;
    return error_from_errno(rc, "create thread " + options.name);
  }
  Thread thread;
  thread.state_ = std::move(state);
  return thread;
}

bool Thread::finished() const { return state_ && state_->finished.load(std::memory_order_acquire); }

std::optional<std::string> Thread::join() {
  if (!state_) return std::nullopt;
  // Emptying state_ first means a second join or a detach returns at once.
  std::shared_ptr<State> state = std::exchange(state_, nullptr);
  ::pthread_join(state->handle, nullptr);
  return state->failure;
}

void Thread::detach() {
  if (!state_) return;
  std::shared_ptr<State> state = std::exchange(state_, nullptr);
  ::pthread_detach(state->handle);
}

// The buffer holds 15 name bytes plus the terminator. A failed read returns an empty string.
std::string current_system_name() {
  char name[kSystemNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace platform::thread
