// Shared by the file facility's sources: the Windows-to-host path mapping of one call and the
// conversion of a failed host call into a Win32 error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::files_detail {

// The host path of a machine path; the error says which operation could not map it.
Result<std::filesystem::path> host_path(std::string_view operation, std::string_view path);

// A Win32 error from errno, with "<operation> <path>" as its context.
Error failure(int err, std::string_view operation, std::string_view path);

// Retries a system call interrupted by a signal.
template <class Call>
auto retry_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace platform::files_detail
