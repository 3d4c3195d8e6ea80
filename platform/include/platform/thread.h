// Threads with a name the system tools show and a chosen stack reservation (CreateThread with a
// stack size and SetThreadDescription). The body's failure (an exception) is caught at the
// thread's edge and handed to the joiner as text; it never crosses the thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::thread {

struct ThreadOptions {
  // The thread's full name, as logs print it.
  std::string name{};
  // The name the system shows; Linux keeps at most 15 bytes, so a longer one is cut there.
  // Empty: the full name.
  std::string system_name{};
  // Bytes reserved for the stack; 0 keeps the system's default.
  size_t stack_bytes = 0;
};

// One started thread. The owner either joins it or detaches it on purpose; destroying a thread
// that is still joinable joins it first, so a thread is never left running by accident.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Starts `body` on a new thread. Failure (no resources) is the system error, the body never
  // runs then.
  static Result<Thread> start(const ThreadOptions& options, std::function<void()> body);

  bool joinable() const { return state_ != nullptr; }
  // Whether the body has returned (or failed); the thread may still be finishing.
  bool finished() const;
  // Waits for the end without a time limit. Returns the failure text when the body ended by an
  // exception, nothing when it returned.
  std::optional<std::string> join();
  // Lets the thread run on alone; it owns everything it uses, and nobody waits for it.
  void detach();

  // Shared by the owner and the running thread (the implementation's).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The name of the calling thread as the system shows it (for tests and logs).
std::string current_system_name();

}  // namespace platform::thread
