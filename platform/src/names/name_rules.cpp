#include "platform/name_rules.h"

#include <algorithm>
#include <array>

#include "platform/paths.h"

namespace platform::path {
namespace {

// Windows opens the device whatever extension follows the reserved name, and it drops the
// spaces between the name and its extension first ("nul .txt" is NUL too).
bool reserved_device_name(std::string_view component) {
  std::string_view head = component.substr(0, component.find('.'));
  while (head.ends_with(' ')) head.remove_suffix(1);
  const std::string base = ascii_upper(head);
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

bool windows_can_hold_names(std::string_view normal_path) {
  constexpr size_t kDriveRoot = 3;  // "C:\"
  for (size_t start = kDriveRoot; start < normal_path.size();) {
    const size_t end = std::min(normal_path.find('\\', start), normal_path.size());
    if (!windows_can_hold_name(normal_path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace platform::path
