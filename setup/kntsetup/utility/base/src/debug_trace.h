// Debugger-output lines of the helpers: the failure text, then where it happened and the error.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "platform/dialogs.h"

namespace kntsetup::detail {

inline void debug_failure(std::string_view text, std::string_view file, int line, uint32_t error) {
  platform::dialogs::debug_output(
      fmt::format("{}\nFile: {}, Line: {}, Error: {}", text, file, line, error));
}

}  // namespace kntsetup::detail

#define KNT_DEBUG_FAILURE(text, error) \
  ::kntsetup::detail::debug_failure((text), __FILE_NAME__, __LINE__, (error))
