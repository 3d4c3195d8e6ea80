/*
 * Sorts package status issue strings: two strings count as transient deployment states. Blocking
 * issues are all others except VerifyIsOK=false, and transient ones are also dropped when
 * allow_transient is set.
 */
#include "ai_tools/codex/health/status.h"

namespace lumivane_lib::ai_tools::codex::health {

bool is_transient_status_issue(std::string_view issue) {
  return issue == "DeploymentInProgress=true" || issue == "Servicing=true";
}

std::vector<std::string> blocking_status_issues(const std::vector<std::string>& issues,
                                                bool allow_transient) {
  std::vector<std::string> blocking;
  for (const std::string& issue : issues) {
    if (issue == "VerifyIsOK=false") continue;
    if (allow_transient && is_transient_status_issue(issue)) continue;
    blocking.push_back(issue);
  }
  return blocking;
}

}  // namespace lumivane_lib::ai_tools::codex::health
