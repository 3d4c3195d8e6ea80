// user32's exports the scripts call through native calls.
#include <array>
#include <optional>
#include <string>

#include "native/native_modules_internal.h"
#include "platform/errors.h"
#include "platform/windows.h"

namespace platform::native {
namespace {

// HWND FindWindowW(LPCWSTR class_name, LPCWSTR title): a null text matches any. Window handles
// are small row numbers, so they fit the 32-bit result.
uint32_t knt_FindWindowW(const char16_t* class_name, const char16_t* title) {
  const std::optional<std::string> wanted_class =
      class_name ? std::optional(builtin::wide_text(class_name)) : std::nullopt;
  const std::optional<std::string> wanted_title =
      title ? std::optional(builtin::wide_text(title)) : std::nullopt;
  auto found = windows::find_window(wanted_class, wanted_title);
  if (!found || !*found) {
    win32::set_last_error(found ? win32::kSuccess : found.code());
    return 0;
  }
  return static_cast<uint32_t>((*found)->hwnd);
}

Cell find_window_entry(std::span<const Cell> c) {
  return knt_FindWindowW(cell_pointer<const char16_t>(builtin::arg(c, 0)),
                         cell_pointer<const char16_t>(builtin::arg(c, 1)));
}

const std::array kExports = {
    BuiltinExport{"FindWindowW", reinterpret_cast<void*>(&knt_FindWindowW), find_window_entry},
};

}  // namespace
}  // namespace platform::native

namespace platform::native::builtin {

std::span<const BuiltinExport> user32_exports() { return kExports; }

}  // namespace platform::native::builtin
