// The host calls behind a deployment's moves: two folders swapped in one atomic rename, a rename
// that never replaces, and the lock that keeps deployments of one package one at a time
// (machine/posix/exclusive_lock.h).
#pragma once

#include <filesystem>

#include "machine/posix/exclusive_lock.h"

namespace platform::packages {

// renameat2 with RENAME_EXCHANGE: afterwards each path names what the other named. 0 or errno.
int exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);
// renameat2 with RENAME_NOREPLACE: fails with EEXIST when `to` exists. 0 or errno.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform::packages
