#include "ai_tools/codex/default_skills/entry_path.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/name_rules.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

bool is_plain(std::string_view component) { return component != "." && component != ".."; }

std::vector<std::string> split_components(std::string_view stored) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= stored.size()) {
    const size_t end = std::min(stored.find('/', start), stored.size());
    // Empty components ("a//b", the folder's trailing "/") and "." in the middle name nothing.
    std::string_view part = stored.substr(start, end - start);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Whether the name stays inside the folder it is unpacked into when ".." steps up.
bool stays_inside(const std::vector<std::string>& parts) {
  int depth = 0;
  for (const std::string& part : parts) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != ".") {
      ++depth;
    }
  }
  return true;
}

common::Unexpected<std::string> failure(std::string_view what, std::string_view stored) {
  return common::unexpected(fmt::format("{} bundled skill path: {}", what, stored));
}

}  // namespace

common::Expected<EntryPath, std::string> check_entry_path(std::string_view stored,
                                                          const std::vector<std::string>& skills) {
  if (stored.find('\\') != std::string_view::npos || stored.find(':') != std::string_view::npos ||
      stored.starts_with('/')) {
    return failure("invalid", stored);
  }
  std::vector<std::string> parts = split_components(stored);
  if (!stays_inside(parts)) return failure("unsafe", stored);
  if (parts.empty() || !is_plain(parts.front())) return failure("invalid", stored);
  if (std::find(skills.begin(), skills.end(), parts.front()) == skills.end() ||
      !std::all_of(parts.begin() + 1, parts.end(), is_plain)) {
    return failure("unexpected", stored);
  }
  // Names Windows cannot hold ("CON", "a.", "b ") would not come out as the bundle names them.
  if (!std::all_of(parts.begin(), parts.end(), platform::path::windows_can_hold_name)) {
    return failure("unsafe", stored);
  }
  return EntryPath{.components = std::move(parts), .is_folder = stored.ends_with('/')};
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
