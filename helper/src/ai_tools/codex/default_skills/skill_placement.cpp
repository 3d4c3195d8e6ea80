#include "ai_tools/codex/default_skills/skill_placement.h"

#include <fmt/format.h>

#include "ai_tools/codex/default_skills/skill_files.h"
#include "logging/logger.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

enum class TargetState { Missing, Replaceable, Foreign };

struct Move {
  std::string from;
  std::string to;
};

platform::Status rename(const Move& move) {
  return platform::file_ops::move_file(move.from, move.to);
}

common::Expected<TargetState, std::string> classify(std::string_view target,
                                                   std::string_view name) {
  auto node = inspect(target);
  if (!node) return common::unexpected(fmt::format("inspect skill {}: {}", name, node.error().message));
  if (node->kind == NodeKind::Missing) return TargetState::Missing;
  if (node->kind != NodeKind::Folder) return TargetState::Foreign;
  if (read_ownership_marker(target)) return TargetState::Replaceable;
  auto entries = list_folder(target);
  if (!entries) {
    return common::unexpected(
        fmt::format("inspect skill directory {}: {}", target, entries.error().message));
  }
  return entries->empty() ? TargetState::Replaceable : TargetState::Foreign;
}

// Puts the new folder in the target's place; the old one goes to a backup first and comes back
// when the new one cannot be moved in.
platform::Status replace(const Move& install, std::string_view skills_folder) {
  auto node = inspect(install.to);
  if (!node) return node.error();
  if (node->kind == NodeKind::Missing) return rename(install);
  const std::string backup = platform::path::join(skills_folder, next_backup_name());
  if (auto saved = rename({install.to, backup}); !saved) return saved;
  if (auto moved = rename(install); !moved) {
    (void)rename({backup, install.to});
    return moved;
  }
  if (auto removed = remove_tree(backup); !removed) {
    logging::logger(kLogTarget).warn("codex_default_skills backup_cleanup_failed path={} detail={}",
                                     backup, removed.error().message);
  }
  return {};
}

}  // namespace

TextResult place_skill(const Placement& placement) {
  const std::string target = platform::path::join(placement.skills_folder, placement.name);
  const Move install{platform::path::join(placement.staging, placement.name), target};
  auto state = classify(target, placement.name);
  if (!state) return common::unexpected(std::move(state).error());
  if (*state == TargetState::Foreign) {
    logging::logger(kLogTarget).warn("codex_default_skills skipped_unowned_conflict name={} path={}",
                                     placement.name, target);
    return {};
  }
  platform::Status placed = *state == TargetState::Missing
                                ? rename(install)
                                : replace(install, placement.skills_folder);
  if (!placed) {
    return common::unexpected(fmt::format("install skill {} at {}: {}", placement.name, target,
                                          placed.error().message));
  }
  logging::logger(kLogTarget).info("codex_default_skills installed name={} path={}",
                                   placement.name, target);
  return {};
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
