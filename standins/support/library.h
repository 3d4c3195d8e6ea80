// What the library stand-ins (quillop.dll, pqstat.dll) share: reading the 32-bit argument cells
// that the script host and the installer pass, and recording a call under the library's own path.
//
// Every export of a library stand-in takes only 32-bit cells and returns one, as a 32-bit Windows
// export called through the script host's native calls (platform/native_modules.h): a number is
// its cell, a text is the cell holding its address (below 2 GiB). C++ callers bind an export by
// name through platform::native and call it with cells too.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace standins {

using Cell = uint32_t;

// The NUL-terminated narrow text at the cell's address as the call record keeps it; null for 0.
nlohmann::json narrow_text(Cell cell);
// The NUL-terminated UTF-16 text at the cell's address, as UTF-8; null for 0.
nlohmann::json wide_text(Cell cell);
// `count` bytes at the cell's address as text; null for 0.
nlohmann::json bytes(Cell cell, uint32_t count);

// Records one call of the library that holds `self` (pass one of the library's own functions).
// A failure to record goes to standard error; the export still does its work.
void record_call(std::string_view standin, std::string_view function,
                 const nlohmann::json& arguments, const void* self);

}  // namespace standins
