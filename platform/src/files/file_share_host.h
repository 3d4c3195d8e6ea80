// The in-use check of file_share.h for a file whose host path the caller has already mapped
// (an opened folder's host path and a name in it), so no second path mapping is made.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_share.h"
#include "platform/result.h"

namespace platform::file_share::detail {

// As check(): fails with 32 when a process holds `host` open in a way that refuses `access`.
// `path` is the Windows path the error names.
Status check_host(const std::filesystem::path& host, std::string_view path, uint32_t access,
                  uint32_t share = kShareAll);

}  // namespace platform::file_share::detail
