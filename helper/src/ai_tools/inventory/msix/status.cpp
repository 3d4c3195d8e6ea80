/*
 * Turns a package's status into a list of "Name=true" issue strings and judges whether that list
 * is harmless. package_status_issues reads the status and hands it to collect_status_issues, which
 * checks the optional verify flag first and then each flag in kProblemFlags. issues_are_benign
 * accepts an empty list for every tool, and for one tool also accepts a list made only of the
 * verify issue.
 */
#include "ai_tools/inventory/msix/status.h"

#include <algorithm>

namespace lumivane_lib::ai_tools::inventory::msix {
namespace {

using platform::packages::StatusProperty;

// Each flag that reads true adds one issue, in this order, named by property_name.
constexpr StatusProperty kProblemFlags[] = {
    StatusProperty::Disabled,       StatusProperty::NotAvailable, StatusProperty::PackageOffline,
    StatusProperty::DataOffline,    StatusProperty::LicenseIssue, StatusProperty::Modified,
    StatusProperty::Tampered,       StatusProperty::DependencyIssue, StatusProperty::Servicing,
    StatusProperty::DeploymentInProgress,
};

}  // namespace

std::vector<std::string> collect_status_issues(const platform::packages::PackageStatus& status,
                                               bool include_verify) {
  std::vector<std::string> issues;
  if (include_verify) {
    auto verified = status.verify_is_ok();
    // A verify read that fails adds no issue, the same as a failed flag read below.
    if (verified && !*verified) issues.emplace_back("VerifyIsOK=false");
  }
  for (StatusProperty property : kProblemFlags) {
    // A failed read leaves no issue; its error is a value here and does not linger.
    auto value = status.get(property);
    if (value && *value) {
      issues.push_back(std::string(platform::package_store::property_name(property)) + "=true");
    }
  }
  return issues;
}

common::Expected<std::vector<std::string>, std::string> package_status_issues(
    const platform::packages::Package& package, bool include_verify) {
  auto status = package.status();
  if (!status) return common::unexpected("read package status: " + status.error().message);
  return collect_status_issues(*status, include_verify);
}

bool issues_are_benign(AiToolId tool, const std::vector<std::string>& issues) {
  if (issues.empty()) return true;
  // For any other tool, a single issue is enough to mark the package unhealthy.
  if (tool != AiToolId::ChatGptCodex) return false;
  return std::all_of(issues.begin(), issues.end(),
                     [](const std::string& issue) { return issue == "VerifyIsOK=false"; });
}

}  // namespace lumivane_lib::ai_tools::inventory::msix
