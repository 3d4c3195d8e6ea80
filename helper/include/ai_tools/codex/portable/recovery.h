// What a killed portable install left beside %LOCALAPPDATA%\Programs\Codex, put right by the next
// run: the previous copy moved aside ("Codex.rollback-<pid>-<ns>") and the work folder
// (".lumivane-codex-staging\install-<pid>-<ns>"), each a whole copy of Codex. Only entries whose
// owner no longer runs are touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumivane_lib::ai_tools::codex::portable {

inline constexpr std::string_view kRollbackPrefix = "Codex.rollback-";
inline constexpr std::string_view kStagingFolder = ".lumivane-codex-staging";
inline constexpr std::string_view kWorkPrefix = "install-";

// One thing the recovery did, for the caller's log: an event word ("leftover_removed",
// "rollback_restored", "rollback_restore_failed", "leftover_remove_failed") and its detail.
struct RecoveryStep {
  std::string event;
  std::string detail;
  bool failed = false;
};

// With no install root in place, the newest rollback of a dead owner goes back into it, so the
// user keeps the copy the killed run had moved aside. Once the root is whole (the route marker,
// AppxManifest.xml and the non-empty executable it names), the other rollbacks of dead owners
// are removed; with a root that is not whole they stay until a later install makes it whole.
// Work folders of dead owners are removed, and the staging folder when it is left empty.
std::vector<RecoveryStep> recover_interrupted_installs(std::string_view install_root);

}  // namespace lumivane_lib::ai_tools::codex::portable
