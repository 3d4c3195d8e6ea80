/*
 * Decides whether one path component is a name Windows can hold, rejecting empty and dot names, a
 * trailing dot or space, control or forbidden characters, and reserved device names.
 */
#include "platform/name_rules.h"

#include <algorithm>
#include <array>

#include "platform/paths.h"

namespace platform::path {
namespace {

// Windows takes the part before the first dot as the device a name means.
bool is_reserved_device(std::string_view name) {
  const std::string base = ascii_upper(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  // Only digits 1 to 9 count, so "LPT1.log" is reserved while "COM0" and "COM10" are not.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool is_forbidden_character(char c) {
  // The unsigned cast keeps UTF-8 bytes of 0x80 and above from reading as negative and being
  // refused.
  return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

}  // namespace

bool windows_can_hold_name(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  if (std::any_of(component.begin(), component.end(), is_forbidden_character)) return false;
  return !is_reserved_device(component);
}

}  // namespace platform::path
