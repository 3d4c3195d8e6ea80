#include "platform/name_rules.h"

#include <array>

#include "platform/paths.h"

namespace platform::path {
namespace {

// Windows opens the device whatever extension follows the reserved name.
bool reserved_device_name(std::string_view component) {
  const std::string base = ascii_upper(component.substr(0, component.find('.')));
  constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

bool forbidden_character(unsigned char c) {
  return c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool windows_can_hold_name(std::string_view component) {
  if (component.empty() || component.ends_with('.') || component.ends_with(' ')) return false;
  for (const char c : component) {
    if (forbidden_character(static_cast<unsigned char>(c))) return false;
  }
  return !reserved_device_name(component);
}

}  // namespace platform::path
