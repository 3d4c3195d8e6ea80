#include "platform/name_rules.h"

#include <algorithm>
#include <array>

#include "platform/paths.h"
#include "platform/text.h"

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
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  // The port's digit: 1 to 9, or the superscript one, two and three (U+00B9, U+00B2, U+00B3),
  // which Windows counts as digits of a device name too.
  const std::string_view port = std::string_view(base).substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  if (port.size() == 1) return port[0] >= '1' && port[0] <= '9';
  return std::find(kSuperscripts.begin(), kSuperscripts.end(), port) != kSuperscripts.end();
}

bool forbidden_character(unsigned char c) {
  return c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool windows_can_hold_name(std::string_view component) {
  if (component.empty() || component.ends_with('.') || component.ends_with(' ')) return false;
  // Windows keeps names in UTF-16: bytes that are no UTF-8 text name nothing it can hold or show.
  if (!text::is_valid_utf8(component)) return false;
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
