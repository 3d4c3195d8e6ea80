#include "ai_tools/codex/default_skills/skill_placement.h"

#include <optional>

#include <fmt/format.h>

#include "ai_tools/codex/default_skills/skill_files.h"
#include "common/shared_folder.h"
#include "logging/logger.h"
#include "platform/errors.h"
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
  // Another run moved it aside after the look: the place is empty now.
  if (!entries && common::is_gone(entries.error())) return TargetState::Missing;
  if (!entries) {
    return common::unexpected(
        fmt::format("inspect skill directory {}: {}", target, entries.error().message));
  }
  if (entries->empty()) return TargetState::Replaceable;
  // Another run may have put its copy in place since the look: its marker says so.
  return read_ownership_marker(target) ? TargetState::Replaceable : TargetState::Foreign;
}

// Who put the skill in its place.
enum class PlacedBy { ThisRun, AnotherRun };
using Placed = platform::Result<PlacedBy>;

// The staged folder moves in. When it cannot because another run has put the same skill of the
// same bundle there meanwhile, as a whole folder with its marker, that copy is as good as ours.
Placed move_in(const Move& install, const Placement& placement) {
  platform::Status moved = rename(install);
  if (moved) return PlacedBy::ThisRun;
  auto node = inspect(install.to);
  if (node && node->kind == NodeKind::Folder &&
      has_current_marker(install.to, placement.name, placement.bundle)) {
    return PlacedBy::AnotherRun;
  }
  return moved.error();
}

// Puts the new folder in the target's place; the old one goes to a backup first and comes back
// when no copy of the new skill can stand there. Once one does, ours or another run's, the
// backup goes.
Placed replace(const Move& install, const Placement& placement) {
  auto node = inspect(install.to);
  if (!node) return node.error();
  if (node->kind == NodeKind::Missing) return move_in(install, placement);
  const std::string backup = platform::path::join(placement.skills_folder, next_backup_name());
  if (auto saved = rename({install.to, backup}); !saved) return saved.error();
  Placed placed = move_in(install, placement);
  if (!placed) {
    (void)rename({backup, install.to});
    return placed;
  }
  if (auto removed = remove_tree(backup); !removed) {
    logging::logger(kLogTarget).warn("codex_default_skills backup_cleanup_failed path={} detail={}",
                                     backup, removed.error().message);
  }
  return placed;
}


// How often a placement looks at the target again after its move found the target gone.
constexpr int kLooksAtTheTarget = 5;

// Looks at the target and places the skill by what stands there. Another run may move the
// target aside between this run's look and its move: then it looks again, and a copy of the
// same skill and bundle that the other run has put there meanwhile counts as placed.
common::Expected<std::optional<PlacedBy>, std::string> look_and_place(const Move& install,
                                                                      const Placement& placement) {
  Placed placed = platform::Error{};
  for (int look = 0; look < kLooksAtTheTarget; ++look) {
    auto state = classify(install.to, placement.name);
    if (!state) return common::unexpected(std::move(state).error());
    if (*state == TargetState::Foreign) return std::optional<PlacedBy>();
    if (look > 0 && has_current_marker(install.to, placement.name, placement.bundle)) {
      return std::optional<PlacedBy>(PlacedBy::AnotherRun);
    }
    placed = *state == TargetState::Missing ? move_in(install, placement)
                                             : replace(install, placement);
    if (placed) return std::optional<PlacedBy>(*placed);
    // A move that found its source gone: another run moved the skill aside first.
    if (!common::is_gone(placed.error())) break;
  }
  return common::unexpected(fmt::format("install skill {} at {}: {}", placement.name, install.to,
                                        placed.error().message));
}

}  // namespace

TextResult place_skill(const Placement& placement) {
  const std::string target = platform::path::join(placement.skills_folder, placement.name);
  const Move install{platform::path::join(placement.staging, placement.name), target};
  auto placed = look_and_place(install, placement);
  if (!placed) return common::unexpected(std::move(placed).error());
  if (!*placed) {
    logging::logger(kLogTarget).warn("codex_default_skills skipped_unowned_conflict name={} path={}",
                                     placement.name, target);
    return {};
  }
  if (**placed == PlacedBy::AnotherRun) {
    logging::logger(kLogTarget).info("codex_default_skills found_current name={} path={}",
                                     placement.name, target);
    return {};
  }
  logging::logger(kLogTarget).info("codex_default_skills installed name={} path={}",
                                   placement.name, target);
  return {};
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
