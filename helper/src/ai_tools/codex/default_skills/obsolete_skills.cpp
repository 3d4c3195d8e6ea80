// The obsolete pass: owned skill folders that the first bundle no longer holds are removed.
#include <algorithm>

#include <fmt/format.h>

#include "ai_tools/codex/default_skills/default_skills.h"
#include "ai_tools/codex/default_skills/skill_files.h"
#include "common/shared_folder.h"
#include "logging/logger.h"

namespace lumivane_lib::ai_tools::codex::default_skills {

// The folder list is read once, before anything is removed. A removal failure stops the pass, and
// folders already removed stay removed.
TextResult remove_obsolete_skills(std::string_view skills_folder,
                                  const std::vector<std::string>& names) {
  auto entries = list_folder(skills_folder);
  if (!entries) {
    return common::unexpected(fmt::format("read Codex skills directory {}: {}", skills_folder,
                                          entries.error().message));
  }
  std::vector<FolderEntry> candidates;
  for (FolderEntry& entry : *entries) {
    // Only folders are considered. The presentation skill and every name in the current list are
    // passed over.
    if (entry.node.kind != NodeKind::Folder || entry.name == kPresentationSkill ||
        std::find(names.begin(), names.end(), entry.name) != names.end()) {
      continue;
    }
    auto marker = read_ownership_marker(entry.path);
    // The marker must name this very folder, so a marker copied into a folder with another name
    // does not make that folder obsolete.
    if (marker && marker->name == entry.name) candidates.push_back(std::move(entry));
  }
  for (const FolderEntry& candidate : candidates) {
    // Another run's obsolete pass may be removing it at the same time.
    if (auto removed = common::remove_shared_tree(candidate.path); !removed) {
      return common::unexpected(fmt::format("remove obsolete skill {}: {}", candidate.path,
                                            removed.error().message));
    }
    logging::logger(kLogTarget).info("codex_default_skills removed_obsolete name={}",
                                     candidate.name);
  }
  return {};
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
