// The unpacked Claude folder: Claude.msix and exactly one prepared runtime folder.
#include <fmt/format.h>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/tree.h"
#include "common/unicode.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace path = platform::path;
using Failure = common::Unexpected<std::string>;

// A sub-folder counts as a runtime only when all three of these names are among its entries; other
// entries may stand beside them.
constexpr std::string_view kRuntimeMarkers[] = {".payload", ".verified", "claude.exe"};

// A sub-folder holding all three runtime entries.
common::Expected<bool, std::string> is_runtime_candidate(const std::string& folder) {
  auto entries = list_folder(folder);
  if (!entries) return Failure{fmt::format("inspect Claude directory entry failed: {}", entries.error())};
  for (std::string_view marker : kRuntimeMarkers) {
    bool found = false;
    // Names compare through path::equal_names, not byte by byte.
    for (const auto& entry : *entries) found = found || path::equal_names(entry.name, marker);
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Plain files and links in the source folder are skipped, but a sub-folder that cannot be listed
// fails the whole inspection.
common::Expected<ClaudeSourceLayout, std::string> inspect_source(std::string_view source_folder) {
  if (!is_folder(source_folder)) {
    return Failure{fmt::format("Claude source directory does not exist: {}", source_folder)};
  }
  const std::string msix = path::join(source_folder, "Claude.msix");
  if (!is_file(msix)) return Failure{fmt::format("Claude.msix does not exist: {}", msix)};
  auto entries = list_folder(source_folder);
  if (!entries) return Failure{fmt::format("enumerate Claude directory failed: {}", entries.error())};
  std::vector<std::string> candidates;
  for (const auto& entry : *entries) {
    if (!entry.is_directory() || entry.is_link()) continue;
    auto candidate = is_runtime_candidate(entry.path);
    if (!candidate) return Failure{candidate.error()};
    if (*candidate) candidates.push_back(entry.name);
  }
  // Both no candidate and several fail; two version folders, for example, give "count is invalid:
  // 2".
  if (candidates.size() != 1) {
    return Failure{fmt::format("Claude runtime directory count is invalid: {}", candidates.size())};
  }
  // The folder's name becomes runtime_version, so it must be non-empty and valid UTF-8.
  if (candidates.front().empty() || !common::is_valid_utf8(candidates.front())) {
    return Failure{"Claude runtime version directory is invalid"};
  }
  return ClaudeSourceLayout{.source_folder = std::string(source_folder),
                            .msix_path = msix,
                            .runtime_folder = path::join(source_folder, candidates.front()),
                            .runtime_version = candidates.front()};
}

}  // namespace lumivane_lib::ai_tools::claude
