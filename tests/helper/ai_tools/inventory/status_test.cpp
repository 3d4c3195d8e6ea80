// MSIX package status issues and the inventory's benign test, read through the package manager
// of a scratch machine.
#include <gtest/gtest.h>

#include "ai_tools/inventory/msix/status.h"
#include "platform/package_store.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::inventory::msix {
namespace {

namespace store = platform::package_store;
using Issues = std::vector<std::string>;

// The one registered package, with the given flags set.
using Flags = std::vector<std::pair<store::StatusProperty, bool>>;

platform::packages::Package package_with(const Flags& flags) {
  store::Registration r;
  r.name = "Claude";
  r.version = *store::parse_version("1.0.0.0");
  for (const auto& [property, value] : flags) r.status.set(property, value);
  EXPECT_TRUE(store::add_registration(r).ok());
  auto found = platform::packages::PackageManager::activate()->find_packages_for_user("");
  EXPECT_TRUE(found.ok() && found->size() == 1);
  return found->front();
}

// The function fixes the order of the issues, not the order of the flags: the fourth case sets
// DeploymentInProgress before Servicing yet expects Servicing first. VerifyIsOK is reported as
// "=false" and only when include_verify is true; every other property is reported as "=true".
TEST(PackageStatus, IssuesComeInTheirOrder) {
  using P = store::StatusProperty;
  struct Case {
    Flags flags;
    bool include_verify;
    Issues issues;
  };
  const std::vector<Case> cases = {
      {{}, true, {}},
      {{{P::VerifyIsOK, false}}, true, {"VerifyIsOK=false"}},
      {{{P::VerifyIsOK, false}}, false, {}},
      {{{P::DeploymentInProgress, true}, {P::Servicing, true}}, false,
       {"Servicing=true", "DeploymentInProgress=true"}},
      {{{P::Disabled, true}, {P::NotAvailable, true}, {P::PackageOffline, true},
        {P::DataOffline, true}, {P::LicenseIssue, true}, {P::Modified, true}, {P::Tampered, true},
        {P::DependencyIssue, true}, {P::VerifyIsOK, false}},
       true,
       {"VerifyIsOK=false", "Disabled=true", "NotAvailable=true", "PackageOffline=true",
        "DataOffline=true", "LicenseIssue=true", "Modified=true", "Tampered=true",
        "DependencyIssue=true"}},
  };
  // A new machine for each case keeps earlier registrations from piling up, so package_with still
  // finds exactly one package.
  for (const Case& c : cases) {
    knt::test::ScratchMachine machine;
    auto issues = package_status_issues(package_with(c.flags), c.include_verify);
    ASSERT_TRUE(issues.ok());
    EXPECT_EQ(*issues, c.issues);
  }
}

// A read fault on a single property drops only that property's issue: Disabled is set but absent
// from the result, while Tampered is still reported.
TEST(PackageStatus, FailedReads) {
  knt::test::ScratchMachine machine(
      {{"packages", {{"read_faults", {{"Claude", {{"Disabled", "0x80004005"}}}}}}}});
  const auto package = package_with({{store::StatusProperty::Disabled, true},
                                      {store::StatusProperty::Tampered, true}});
  EXPECT_EQ(*package_status_issues(package, true), Issues{"Tampered=true"});

  // A fault on reading the whole Status fails the call instead of dropping issues. The package is
  // looked up again after the fault is set.
  machine.set("packages", {{"read_faults", {{"Claude", {{"Status", "0x80004005"}}}}}});
  auto failed = package_status_issues(
      platform::packages::PackageManager::activate()->find_packages_for_user("")->front(), true);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("read package status: ")) << failed.error();
}

// An empty list is benign for any tool. "VerifyIsOK=false" alone is benign only for ChatGptCodex.
// Any other issue, alone or next to it, makes the list not benign.
TEST(PackageStatus, BenignForCodexOnlyWhenUnverified) {
  EXPECT_TRUE(issues_are_benign(AiToolId::Claude, {}));
  EXPECT_TRUE(issues_are_benign(AiToolId::ChatGptCodex, {}));
  EXPECT_TRUE(issues_are_benign(AiToolId::ChatGptCodex, {"VerifyIsOK=false"}));
  EXPECT_FALSE(issues_are_benign(AiToolId::Claude, {"VerifyIsOK=false"}));
  EXPECT_FALSE(issues_are_benign(AiToolId::ChatGptCodex, {"VerifyIsOK=false", "Modified=true"}));
  EXPECT_FALSE(issues_are_benign(AiToolId::ChatGptCodex, {"Servicing=true"}));
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::inventory::msix
