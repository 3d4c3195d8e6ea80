// platformctl's package commands on a store an earlier build wrote: a name it keyed by its own
// rule ("äFeat" under "äfeat") is the same entry to this build's commands, set and removed once.
#include <vector>

#include <gtest/gtest.h>

#include "platform/package_store.h"
#include "platformctl_fixture.h"
#include "support/previous_build_store.h"

namespace knt::test {
namespace {

TEST_F(Platformctl, NamesAnEarlierBuildStoredAreChangedAndRemovedOnce) {
  ASSERT_TRUE(platform::package_store::features().ok());  // the tables in place
  const std::vector<PreviousBuildRow> rows = {
      {StoreTable::Features, "\u00E4Feat", "Disabled"},                      // äFeat
      {StoreTable::Registrations, "\u03C3x.Greek", "C:\\Apps\\sigma"},        // σx.Greek
      {StoreTable::Registrations, "\u03C2x.Greek", "C:\\Apps\\final-sigma"},  // ςx.Greek
  };
  ASSERT_NO_FATAL_FAILURE(add_previous_build_rows(machine_.root() / "machine.db", rows));

  EXPECT_EQ(run("package feature \u00E4Feat Enabled").exit_code, 0u);
  EXPECT_EQ(run("package remove \u03A3X.GREEK").exit_code, 0u);  // ΣX.GREEK
  const Output listed = run("package list");
  EXPECT_EQ(listed.exit_code, 0u);
  EXPECT_TRUE(shows(listed, "\u00E4Feat Enabled")) << listed.out;
  EXPECT_FALSE(shows(listed, "Disabled")) << listed.out;
  EXPECT_FALSE(shows(listed, "Greek")) << listed.out;
}

}  // namespace
}  // namespace knt::test
