/*
 * Splits an archive entry name into path components below the destination folder, and rejects any
 * name that could reach outside it. Both '/' and '\' separate components; empty and "." components
 * are dropped.
 */
#include "sz_entry_path.h"

#include "platform/name_rules.h"

namespace kntsetup::detail {

std::optional<std::vector<std::string>> entry_components(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  // `<=` lets the last piece be examined even when it is empty: "a/" yields the pieces "a" and "",
  // and the empty one is skipped.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    // "a/../b" is rejected outright rather than normalised.
    if (piece == "..") return std::nullopt;
    if (piece.find(':') != std::string_view::npos) return std::nullopt;
    if (piece.find('\0') != std::string_view::npos) return std::nullopt;
    if (piece.empty() || piece == ".") {
      start = end + 1;
      continue;
    }
    // A name Windows cannot hold ("CON", "a.", "b ") would not be what the archive names there.
    if (!platform::path::windows_can_hold_name(piece)) return std::nullopt;
    components.emplace_back(piece);
    start = end + 1;
  }
  // Names made only of separators and dots ("./", "././") end here with no components.
  if (components.empty()) return std::nullopt;
  return components;
}

// Only these three spellings count as the root; ".//" does not.
bool names_root(std::string_view name) { return name == "." || name == "./" || name == ".\\"; }

}  // namespace kntsetup::detail
