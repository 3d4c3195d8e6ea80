// Named mutexes shared between processes, as CreateMutexW and OpenMutexW give them: a lock file
// per user under the machine root, which only that user's processes can open. The object keeps
// the name open for as long as it lives; `already_existed` says whether another holder had it open
// (ERROR_ALREADY_EXISTS), which is what a single-instance guard asks.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

class NamedMutex {
 public:
  // Opens the mutex `name`, creating it when no process of this user has it open. Names follow
  // Windows: an optional "Global\" or "Local\" prefix ("Local\X" is "X"), then any text
  // without '\' (case is kept). With
  // `initial_owner` the caller also takes ownership when it created the mutex (as Windows does,
  // ownership is not requested when it already existed). An empty name is Error 123.
  static Result<NamedMutex> create(std::string_view name, bool initial_owner = false);
  // Opens a mutex that some process has open; Error 2 when nobody has.
  static Result<NamedMutex> open(std::string_view name);

  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;
  ~NamedMutex();  // releases ownership and the name

  // True when another holder had the name open when this one was created.
  bool already_existed() const;
  const std::string& name() const;

  // Takes ownership, waiting at most `timeout` (negative: forever). Error 258 (WAIT_TIMEOUT)
  // when the time ran out. Ownership is per object, not recursive.
  Status lock(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
  bool try_lock();
  // Error 288 (ERROR_NOT_OWNER) when this object does not own it.
  Status unlock();
  bool owned() const;

  struct State;  // the open lock files

 private:
  explicit NamedMutex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
