// Key paths, root names, the 32-bit view and the comparison of names.
#include "registry/registry_names.h"

#include <array>
#include <atomic>
#include <cctype>
#include <locale.h>
#include <optional>
#include <wctype.h>

#include <fmt/format.h>

#include "text/posix/ctype_locale.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace platform::registry {
namespace {

// One row per root. Both parse_key_path and the root_name functions read this single table, so a
// new root needs only a new row.
struct RootRow {
  Root root;
  std::string_view long_name;
  std::string_view short_name;
};

constexpr std::array<RootRow, 5> kRoots = {{
    {Root::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {Root::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {Root::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {Root::Users, "HKEY_USERS", "HKU"},
    {Root::CurrentConfig, "HKEY_CURRENT_CONFIG", "HKCC"},
}};

constexpr std::string_view kSoftware = "SOFTWARE";
constexpr std::string_view kWow64Node = "WOW6432Node";

// A Root with no row in the table falls back to kRoots[2], the HKEY_LOCAL_MACHINE row, so the name
// lookups never fail.
const RootRow& row_of(Root root) {
  for (const RootRow& row : kRoots) {
    if (row.root == root) return row;
  }
  return kRoots[2];
}

// The sizes are compared first, so "HKLM" against "HKLMX" is false without looping. Each byte goes
// through std::toupper as unsigned char, which keeps high bytes out of its undefined negative
// range.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::toupper(x) != std::toupper(y)) return false;
  }
  return true;
}

// Windows limits names in UTF-16 code units: "é" is 2 UTF-8 bytes but 1 unit, and a character
// outside the BMP is 4 bytes and 2 units.
size_t utf16_units(std::string_view utf8) { return text::utf8_to_utf16(utf8).size(); }

}  // namespace

namespace detail {

std::string fold_name(std::string_view name) {
  // Windows upper-cases each UTF-16 code unit, so characters beyond the Basic Multilingual
  // Plane keep their case; bytes that are not UTF-8 match only themselves.
  const locale_t locale = platform::detail::utf8_ctype_locale();
  std::string folded;
  folded.reserve(name.size());
  // decode_next advances pos itself. start keeps the beginning, so the bytes of an undecodable or
  // astral sequence can be copied unchanged.
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    const std::optional<char32_t> c = text::decode_next(name, pos);
    if (!c || *c > 0xFFFF) {
      folded.append(name.substr(start, pos - start));
    } else if (*c < 0x80) {
      // ASCII is folded by hand, so these results do not depend on whether the UTF-8 locale could
      // be created.
      folded += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    } else {
      // Without a locale a non-ASCII character stays as it is. An upper case that falls outside
      // the BMP is reverted, so each input unit stays one output unit.
      wint_t upper = locale ? towupper_l(static_cast<wint_t>(*c), locale) : *c;
      if (upper > 0xFFFF) upper = *c;
      const char16_t unit = static_cast<char16_t>(upper);
      folded += text::utf16_to_utf8(std::u16string_view(&unit, 1));
    }
  }
  return folded;
}

Result<std::vector<std::string>> split_subkey(std::string_view subkey) {
  std::vector<std::string> parts;
  if (subkey.empty()) return parts;
  if (subkey.find('\0') != std::string_view::npos) {
    return make_error(win32::kInvalidParameter, "a registry key name holds a NUL character");
  }
  // Only one trailing '\' is dropped. "A\\" still ends in '\' after this, so its empty last
  // component is an error, while "SOFTWARE\" gives {"SOFTWARE"}.
  if (subkey.back() == '\\') subkey.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t end = subkey.find('\\', start);
    // With end at npos, substr takes the rest of the text, which is the last component.
    std::string_view part = subkey.substr(start, end == std::string_view::npos ? end : end - start);
    // A leading '\' or a doubled '\' yields an empty part here.
    if (part.empty()) {
      return make_error(win32::kInvalidParameter,
                        fmt::format("the registry key name '{}' has an empty component", subkey));
    }
    // The limit applies to each component, not to the whole path.
    if (utf16_units(part) > kMaxKeyNameUnits) {
      return make_error(win32::kInvalidParameter,
                        fmt::format("the registry key name '{}' is longer than {} characters",
                                    part, kMaxKeyNameUnits));
    }
    parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

Status check_value_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return make_error(win32::kInvalidParameter, "a registry value name holds a NUL character");
  }
  // A UTF-8 string never has fewer bytes than UTF-16 units, so any name of at most 16383 bytes
  // passes without being converted.
  if (name.size() > kMaxValueNameUnits && utf16_units(name) > kMaxValueNameUnits) {
    return make_error(win32::kInvalidParameter,
                      fmt::format("a registry value name is longer than {} characters",
                                  kMaxValueNameUnits));
  }
  return {};
}

std::string display_path(const KeyPath& key) {
  std::string text = root_name(key.root);
  if (!key.subkey.empty()) text += '\\' + key.subkey;
  return text;
}

}  // namespace detail

// The root is the text before the first '\', matched without regard to ASCII case against either
// of its names. The components are rejoined with single '\' characters, so "hklm\SOFTWARE\" yields
// LocalMachine with subkey "SOFTWARE". "HKLM" and "HKLM\" both give an empty subkey.
Result<KeyPath> parse_key_path(std::string_view text) {
  const size_t slash = text.find('\\');
  const std::string_view root_text = text.substr(0, slash);
  const RootRow* found = nullptr;
  for (const RootRow& row : kRoots) {
    if (ascii_equal_nocase(root_text, row.long_name) || ascii_equal_nocase(root_text, row.short_name)) {
      found = &row;
    }
  }
  if (!found) {
    return make_error(win32::kBadKey,
                      fmt::format("'{}' does not start with a registry root (HKLM, HKCU, HKCR, "
                                  "HKU, HKCC or their HKEY_ names)",
                                  text));
  }
  KeyPath key{.root = found->root, .subkey = {}};
  if (slash == std::string_view::npos) return key;
  const std::string_view subkey = text.substr(slash + 1);
  Result<std::vector<std::string>> parts = detail::split_subkey(subkey);
  // Errors from split_subkey pass through unchanged, with their code and message.
  if (!parts) return parts.error();
  for (const std::string& part : *parts) {
    if (!key.subkey.empty()) key.subkey += '\\';
    key.subkey += part;
  }
  return key;
}

std::string root_name(Root root) { return std::string(row_of(root).long_name); }

std::string root_short_name(Root root) { return std::string(row_of(root).short_name); }

// View::Default becomes the bitness of the running process. Only the Wow32 view of LocalMachine is
// ever rewritten.
KeyPath resolve_view(const KeyPath& key, View view) {
  if (view == View::Default) view = process_is_32bit() ? View::Wow32 : View::Native64;
  if (view != View::Wow32 || key.root != Root::LocalMachine) return key;
  // Only HKLM\SOFTWARE and what lies below it are redirected; a path that already names
  // WOW6432Node is left as it is, as Windows does.
  const size_t slash = key.subkey.find('\\');
  const std::string_view first = std::string_view(key.subkey).substr(0, slash);
  if (!ascii_equal_nocase(first, kSoftware)) return key;
  if (slash != std::string::npos) {
    const std::string_view rest = std::string_view(key.subkey).substr(slash + 1);
    const std::string_view second = rest.substr(0, rest.find('\\'));
    if (ascii_equal_nocase(second, kWow64Node)) return key;
  }
  KeyPath resolved = key;
  // The node is inserted right after the first component, which keeps its case: "Software\App"
  // becomes "Software\WOW6432Node\App" and a bare "SOFTWARE" becomes "SOFTWARE\WOW6432Node".
  resolved.subkey.insert(first.size(), std::string("\\") + std::string(kWow64Node));
  return resolved;
}

}  // namespace platform::registry
