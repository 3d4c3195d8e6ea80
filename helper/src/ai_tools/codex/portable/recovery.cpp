#include "ai_tools/codex/portable/recovery.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "ai_tools/codex/portable/layout.h"
#include "ai_tools/codex/portable/payload.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/leftovers.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

namespace path = platform::path;
namespace leftovers = platform::leftovers;

struct Rollback {
  std::string path;
  int64_t named_at_ns = 0;  // the token's instant: when its run named it
};

// The instant in a "<prefix><pid>-<ns>" name, or nothing when the name is not of that shape.
std::optional<int64_t> token_instant(std::string_view name, std::string_view prefix) {
  const size_t hyphen = name.find('-', prefix.size());
  if (hyphen == std::string_view::npos) return std::nullopt;
  const std::string_view digits = name.substr(hyphen + 1);
  int64_t ns = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ns);
  if (error != std::errc() || end != digits.data() + digits.size() || ns < 0) return std::nullopt;
  return ns;
}

// The rollback folders whose run no longer goes on, oldest first. The owner is judged at the
// instant its run named the folder: the rename keeps the old copy's own write times, which say
// nothing about the run that moved it.
std::vector<Rollback> dead_rollbacks(std::string_view parent) {
  std::vector<Rollback> dead;
  auto found = platform::find_files::find(path::join(parent, std::string(kRollbackPrefix) + "*"));
  if (!found) return dead;
  for (const platform::find_files::Entry& entry : *found) {
    if (!entry.is_directory() || entry.is_link()) continue;
    const auto pid = leftovers::named_owner(entry.name, kRollbackPrefix);
    const auto ns = token_instant(entry.name, kRollbackPrefix);
    if (!pid || !ns) continue;
    const std::chrono::system_clock::time_point named{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(*ns))};
    if (leftovers::owner_runs(*pid, named)) continue;
    dead.push_back({.path = path::join(parent, entry.name), .named_at_ns = *ns});
  }
  std::sort(dead.begin(), dead.end(),
            [](const Rollback& a, const Rollback& b) { return a.named_at_ns < b.named_at_ns; });
  return dead;
}

// What cannot be looked at is not taken for missing: nothing is moved onto it.
bool might_exist(std::string_view where) {
  auto found = platform::file_ops::exists(where);
  return !found || *found;
}

bool gone(std::string_view where) {
  auto found = platform::file_ops::exists(where);
  return found && !*found;
}

// The newest dead rollback moves back into the empty place; the rest stay in `rollbacks`. Another
// run recovering beside this one may have moved or removed it first, or put a copy in the place:
// then there is nothing to restore, and the rollback stays with the rest.
void restore_newest(std::string_view root, std::vector<Rollback>& rollbacks,
                    std::vector<RecoveryStep>& steps) {
  const Rollback newest = rollbacks.back();
  const std::string detail = fmt::format("source={} destination={}", newest.path, root);
  if (auto moved = platform::file_ops::move_file(newest.path, root); !moved) {
    if (gone(newest.path)) {
      rollbacks.pop_back();
      return;
    }
    if (might_exist(root)) return;
    steps.push_back({.event = "rollback_restore_failed",
                     .detail = fmt::format("{} error={}", detail, moved.error().message),
                     .failed = true});
    rollbacks.pop_back();
    return;
  }
  rollbacks.pop_back();
  steps.push_back({.event = "rollback_restored", .detail = detail});
}

// A rollback that another run removed first is no failure.
void remove_rollbacks(const std::vector<Rollback>& rollbacks, std::vector<RecoveryStep>& steps) {
  for (const Rollback& rollback : rollbacks) {
    if (auto removed = leftovers::remove_tree(rollback.path); !removed) {
      if (gone(rollback.path)) continue;
      steps.push_back({.event = "leftover_remove_failed",
                       .detail = fmt::format("path={} error={}", rollback.path,
                                             removed.error().message),
                       .failed = true});
      continue;
    }
    steps.push_back({.event = "leftover_removed", .detail = fmt::format("path={}", rollback.path)});
  }
}

// Errors are ignored: a later run tries again.
void remove_staging_if_empty(std::string_view staging_parent) {
  if (is_directory_empty(staging_parent)) {
    (void)platform::file_ops::remove_empty_directory(staging_parent);
  }
}

}  // namespace

std::vector<RecoveryStep> recover_interrupted_installs(std::string_view install_root) {
  std::vector<RecoveryStep> steps;
  const std::string parent = path::parent(install_root);
  if (parent.empty()) return steps;
  std::vector<Rollback> rollbacks = dead_rollbacks(parent);
  if (!rollbacks.empty() && !might_exist(install_root)) restore_newest(install_root, rollbacks, steps);
  if (!rollbacks.empty() && is_whole_install(install_root)) remove_rollbacks(rollbacks, steps);
  // Work folders of killed runs: before the commit each holds two copies of Codex.
  const std::string staging = path::join(parent, kStagingFolder);
  for (const std::string& removed :
       leftovers::sweep(staging, {.prefix = std::string(kWorkPrefix),
                                 .kind = leftovers::Kind::Folder,
                                 .fields = {leftovers::Field::Number}})) {
    steps.push_back({.event = "leftover_removed", .detail = fmt::format("path={}", removed)});
  }
  remove_staging_if_empty(staging);
  return steps;
}

}  // namespace lumivane_lib::ai_tools::codex::portable
