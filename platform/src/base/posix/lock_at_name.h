// A lock is taken on a file opened a moment before, and another writer may have renamed a new
// file onto that name, or removed it, in between: the lock then holds a file nobody finds at the
// name any more (or the file another run published under a new name), and two writers each
// believe they hold the one at the name. Every open-then-lock of the machine therefore looks,
// once it holds the lock, whether what it locked still has the name, and otherwise lets go and
// opens again, a bounded number of times. What the file holds is read only after that look.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace platform::lock_at_name {

// Opens a step makes before it gives up: each one lost to a writer that replaced the file.
inline constexpr int kAttempts = 16;

enum class FinalLink { Follow, Judge };

// Whether the open descriptor `fd` is the entry now at the host path `path`: the same device and
// inode. A name where nothing stands, or that cannot be read, holds another file. With Judge a
// link at the name is compared itself (what an open that refuses links opened).
bool still_at(int fd, const std::filesystem::path& path, FinalLink link = FinalLink::Follow);

// Runs `open_and_lock` (an open, then a lock on what it opened; its result lets go of both when
// destroyed) until `at_name` says of its result that the lock is on the file at the name (with
// still_at), at most kAttempts times; then fails with `exhausted`. An error of `open_and_lock`
// ends it at once.
template <typename OpenAndLock, typename AtName>
auto open_and_lock_at(OpenAndLock&& open_and_lock, AtName&& at_name, const Error& exhausted)
    -> decltype(open_and_lock()) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto locked = open_and_lock();
    if (!locked || at_name(*locked)) return locked;
  }
  return exhausted;
}

}  // namespace platform::lock_at_name
