// The built-in system modules of native_modules.h: one export table per module, each in a file
// of its own, and the small helpers their cell entries share.
#pragma once

#include <span>
#include <string>

#include "platform/native_modules.h"

namespace platform::native::builtin {

std::span<const BuiltinExport> kernel32_exports();
std::span<const BuiltinExport> user32_exports();
std::span<const BuiltinExport> shell32_exports();
std::span<const BuiltinExport> shlwapi_exports();
std::span<const BuiltinExport> ntdll_exports();

// Argument `index` (0-based); a missing argument reads as 0, as an unset stack slot would not,
// so an export called with too few cells never reads past them.
inline Cell arg(std::span<const Cell> cells, std::size_t index) {
  return index < cells.size() ? cells[index] : 0;
}

// A NUL-terminated UTF-16 text as UTF-8; a null pointer is "".
std::string wide_text(const char16_t* text);

}  // namespace platform::native::builtin
