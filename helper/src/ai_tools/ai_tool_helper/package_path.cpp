#include "ai_tools/ai_tool_helper/package_path.h"

#include <algorithm>
#include <vector>

#include "common/unicode.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      // Separators that repeat, lead or trail yield no empty parts: "\a//b\" gives "a" and "b".
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// How many leading components belong to a \\server\share, \\?\C:, \\?\UNC\server\share or
// \\.\device prefix.
size_t prefix_components(std::string_view path, const std::vector<std::string_view>& parts) {
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return 0;
  if (!parts.empty() && (parts[0] == "?" || parts[0] == ".")) {
    const bool unc = parts.size() > 1 && platform::path::ascii_lower(parts[1]) == "unc";
    // "\\?\UNC\srv\share\p.exe" splits into ?, UNC, srv, share, p.exe and drops four parts;
    // "\\?\C:\p.exe" drops only "?" and "C:".
    return unc ? 4 : 2;
  }
  return 2;
}

}  // namespace

std::optional<std::string> last_path_component(std::string_view path) {
  // A drive prefix ("C:" and "C:name" alike) is not part of any component.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') path.remove_prefix(2);
  std::vector<std::string_view> parts = split_components(path);
  // The clamp covers short inputs such as "\\?", which splits into one part although its prefix
  // counts two.
  const size_t prefix = std::min(prefix_components(path, parts), parts.size());
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(prefix));
  std::erase(parts, std::string_view("."));
  // Only the last part is checked for "..": "a\.." yields nothing, while "a\..\b" gives "b".
  // "\\server\share" also yields nothing, since both of its parts belong to the prefix.
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::string package_file_name(std::string_view configured_file_name, HelperToolKind kind) {
  if (auto name = last_path_component(configured_file_name)) return *name;
  return std::string(default_package_file_name(kind));
}

std::string tool_cache_folder(std::string_view cache_directory, AiToolId tool) {
  // Every tool the command line can ask for has a cache folder.
  const std::string_view folder = cache_folder_name(tool).value_or(to_string(tool));
  return platform::path::join(platform::path::join(cache_directory, kToolsFolderName), folder);
}

std::string expected_digest(std::string_view configured_sha256) {
  return platform::path::ascii_lower(common::trim_white_space(configured_sha256));
}

}  // namespace lumivane_lib::ai_tools::ai_tool_helper
