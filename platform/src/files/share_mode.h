// The share modes of file.h: held by an open with a share mode, checked by every other open with
// one and by the file operations before they act.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

namespace platform::files_detail {

// Holds the access and the denied sharing on `lock_fd`, then looks for a holder that refuses
// them: false when the mode could not be held or another holder refuses it. Holding first and
// looking second means two racing opens can both fail, never both succeed.
bool take_share_mode(int lock_fd, uint32_t access, uint32_t share);

// As check_share_mode() for a file whose host path the caller has already mapped (an opened
// folder's host path and a name in it), so no second path mapping is made: fails with 32 when a
// process holds `host` open in a way that refuses `access`. `path` is the Windows path the error
// names.
Status check_share_mode_host(const std::filesystem::path& host, std::string_view path,
                             uint32_t access, uint32_t share = kShareAll);

// The error of a refused open: 32, "opening <path>".
Error sharing_violation(std::string_view path);

}  // namespace platform::files_detail
