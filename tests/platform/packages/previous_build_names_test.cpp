// Names an earlier build stored in the package store: those builds keyed a name by lowering its
// ASCII letters only, so a name beyond ASCII ("äpp.Solo") sits under another key than this
// build's. Every write of this build finds it under either key and keeps one row per name, and a
// remove takes every spelling the machine's name rule calls equal.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/package_store.h"
#include "platform/system_programs.h"
#include "support/host_files.h"
#include "support/previous_build_store.h"
#include "support/scratch_machine.h"

namespace {

namespace store = platform::package_store;
using knt::test::PreviousBuild;
using knt::test::PreviousBuildRow;
using knt::test::ScratchMachine;
using knt::test::StoreTable;

// The earlier builds and the store each left: a5954c1 before registrations were keyed by family,
// ae357fb before the record of the system programs, 0ee8cbb with the tables as this build keeps
// them.
struct EarlierBuild {
  const char* name;
  std::optional<PreviousBuild> store;
};

void PrintTo(const EarlierBuild& build, std::ostream* out) { *out << build.name; }

class PreviousBuildNames : public ::testing::TestWithParam<EarlierBuild> {
 protected:
  // The store as the earlier build left it, holding `rows` as it wrote them.
  void SetUp() override {
    ASSERT_TRUE(store::features().ok());  // the tables in place
    if (GetParam().store) {
      ASSERT_NO_FATAL_FAILURE(knt::test::write_previous_build_store(database_, *GetParam().store));
    }
  }

  // Rows as the earlier build wrote them.
  void add_earlier(const std::vector<PreviousBuildRow>& rows) {
    ASSERT_NO_FATAL_FAILURE(knt::test::add_previous_build_rows(database_, rows));
  }

  ScratchMachine machine_;
  const std::filesystem::path database_ = machine_.root() / "machine.db";
};

store::Registration package(std::string name, std::string location) {
  return {.name = std::move(name), .version = {1, 0, 0, 0}, .architecture = "x64",
          .publisher = "CN=Earlier", .install_location = std::move(location)};
}

TEST_P(PreviousBuildNames, AWriteFindsTheEarlierRowAndKeepsOneRowPerName) {
  ASSERT_NO_FATAL_FAILURE(add_earlier({
      {StoreTable::Registrations, "\u00E4pp.Solo", "C:\\Earlier\\app"},  // äpp.Solo
      {StoreTable::Provisioned, "\u00E4prov", "C:\\earlier.msix"},
      {StoreTable::Features, "\u00E4Feat", "Disabled"},
      // Two spellings the earlier build kept apart; the later written is the feature's state.
      {StoreTable::Features, "\u03C2Feat", "Disabled"},  // ςFeat
      {StoreTable::Features, "\u03C3Feat", "Enabled"},   // σFeat
      // The later one already under this build's key (Ö is its own upper case).
      {StoreTable::Features, "\u00F6Feat", "Disabled"},  // öFeat
      {StoreTable::Features, "\u00D6Feat", "Enabled"},   // ÖFeat
  }));

  const platform::Status added = store::add_registration(package("\u00E4pp.Solo", "C:\\Now\\app"));
  ASSERT_TRUE(added.ok()) << added.error().message;
  auto registered = store::registrations();
  ASSERT_TRUE(registered.ok()) << registered.error().message;
  ASSERT_EQ(registered->size(), 1u);
  EXPECT_EQ(registered->front().install_location, "C:\\Now\\app");
  auto found = store::find_registrations("\u00C4PP.SOLO");  // ÄPP.SOLO
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().install_location, "C:\\Now\\app");

  ASSERT_TRUE(store::add_provisioned({.display_name = "\u00E4prov",
                                      .version = {1, 0, 0, 0},
                                      .architecture = "x64",
                                      .publisher = "CN=Earlier",
                                      .package_path = "C:\\now.msix"}).ok());
  auto provisioned = store::provisioned();
  ASSERT_TRUE(provisioned.ok());
  ASSERT_EQ(provisioned->size(), 1u);
  EXPECT_EQ(provisioned->front().package_path, "C:\\now.msix");

  ASSERT_TRUE(store::set_feature({"\u00E4Feat", "Enabled"}).ok());
  auto features = store::features();
  ASSERT_TRUE(features.ok());
  ASSERT_EQ(features->size(), 3u);
  for (const char* name : {"\u00C4FEAT", "\u00E4feat"}) {
    auto feature = store::find_feature(name);
    ASSERT_TRUE(feature.ok()) << name;
    EXPECT_EQ(feature->state, "Enabled") << name;
  }
  const std::pair<const char*, const char*> newest[] = {
      {"\u03A3FEAT", "\u03C3Feat"},  // ΣFEAT finds σFeat
      {"\u00F6feat", "\u00D6Feat"},  // öfeat finds ÖFeat
  };
  for (const auto& [name, kept] : newest) {
    auto feature = store::find_feature(name);
    ASSERT_TRUE(feature.ok()) << name;
    EXPECT_EQ(feature->name, kept);
    EXPECT_EQ(feature->state, "Enabled");
  }
}

// σ, ς and Σ are one letter to the name rule (each upper-cases to Σ): whichever spelling a remove
// names, every row of the name goes, in each table.
TEST_P(PreviousBuildNames, ARemoveTakesEverySpellingTheNameRuleCallsEqual) {
  const char* spellings[] = {"\u03A3x.Greek", "\u03C3x.Greek", "\u03C2x.Greek"};  // Σx σx ςx
  std::vector<PreviousBuildRow> rows;
  for (const char* name : spellings) {
    rows.push_back({StoreTable::Registrations, name, std::string("C:\\Earlier\\") + name});
    rows.push_back({StoreTable::Provisioned, name, "C:\\greek.msix"});
  }
  ASSERT_NO_FATAL_FAILURE(add_earlier({{StoreTable::Registrations, "Other", "C:\\Other"}}));

  for (const char* name : spellings) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(add_earlier(rows));
    ASSERT_TRUE(store::remove_registration(name, std::nullopt, std::nullopt).ok());
    auto left = store::registrations();
    ASSERT_TRUE(left.ok()) << left.error().message;
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().name, "Other");
    EXPECT_EQ(store::find_registrations(name).code(), 1168u);

    ASSERT_TRUE(store::remove_provisioned(name, std::nullopt).ok());
    EXPECT_TRUE(store::provisioned()->empty());
    EXPECT_EQ(store::remove_provisioned(name, std::nullopt).code(), 1168u);
  }
}

// A name that is not UTF-8 is keyed by its bytes (path::name_key): rows this build keyed so stay
// under their key through every later write.
TEST(PackageStoreKeys, ANameThatIsNotUtf8KeepsItsKeyThroughLaterWrites) {
  ScratchMachine machine;
  const std::string odd = "\xFF\xC3odd.\xE4pp";
  ASSERT_TRUE(store::set_feature({odd, "Disabled"}).ok());
  ASSERT_TRUE(store::add_registration(package(odd, "C:\\odd")).ok());
  for (int write = 0; write < 2; ++write) {
    ASSERT_TRUE(store::set_feature({"Other", "Enabled"}).ok());
  }
  ASSERT_TRUE(store::set_feature({odd, "Enabled"}).ok());
  ASSERT_EQ(store::features()->size(), 2u);
  EXPECT_EQ(store::find_feature(odd)->state, "Enabled");
  auto found = store::find_registrations(odd);
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->size(), 1u);
  EXPECT_TRUE(store::remove_registration(odd, std::nullopt, std::nullopt).ok());
}

// KNT_STANDINS_DIR names `folder` while it lives.
class StandinsFolder {
 public:
  explicit StandinsFolder(const std::filesystem::path& folder) {
    if (const char* saved = std::getenv(platform::kStandinsVariable)) saved_ = saved;
    ::setenv(platform::kStandinsVariable, folder.c_str(), 1);
  }
  ~StandinsFolder() {
    if (saved_) {
      ::setenv(platform::kStandinsVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(platform::kStandinsVariable);
    }
  }
  StandinsFolder(const StandinsFolder&) = delete;
  StandinsFolder& operator=(const StandinsFolder&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A store a5954c1 made stays at its version while this program cannot bring the machine's
// programs along (its stand-ins cannot be copied in): there one name and version is one
// registration, of whichever publisher, and a change by any spelling still takes every row of the
// name.
TEST(PreviousBuildNamesKeptBeforeFamilyKeys, AChangeMergesTheSpellingsAndARemoveTakesThem) {
  ScratchMachine machine;
  const std::filesystem::path database = machine.root() / "machine.db";
  const std::filesystem::path standins = machine.root() / "standins-build";
  knt::test::write_host_file(standins / "C/Windows/System32/netsh.exe/inside", "under a file");
  ASSERT_TRUE(platform::write_standins_stamp(standins));
  // The machine's netsh may be a link to the build's own stand-in: it is replaced, never written
  // through.
  const std::filesystem::path netsh = machine.root() / "drives/C/Windows/System32/netsh.exe";
  std::filesystem::remove(netsh);
  knt::test::write_host_file(netsh, "netsh of the previous build");
  const StandinsFolder folder(standins);
  ASSERT_TRUE(store::features().ok());
  ASSERT_NO_FATAL_FAILURE(
      knt::test::write_previous_build_store(database, PreviousBuild::BeforeFamilyKeys));
  ASSERT_NO_FATAL_FAILURE(knt::test::add_previous_build_rows(
      database, std::vector<PreviousBuildRow>{
                    {StoreTable::Registrations, "\u03C3x.Greek", "C:\\sigma"},  // σx
                    {StoreTable::Registrations, "\u03C2x.Greek", "C:\\final-sigma",  // ςx
                     "CN=Another"},
                }));

  EXPECT_TRUE(store::set_status("\u03A3X.GREEK", std::nullopt, store::StatusProperty::Disabled,
                                true).ok());
  auto registered = store::registrations();
  ASSERT_TRUE(registered.ok()) << registered.error().message;
  ASSERT_EQ(registered->size(), 1u);
  EXPECT_EQ(registered->front().install_location, "C:\\final-sigma");
  EXPECT_TRUE(registered->front().status.get(store::StatusProperty::Disabled));
  EXPECT_TRUE(knt::test::previous_build_write_prepares(database)) << "the store was moved";
  EXPECT_TRUE(store::remove_registration("\u03C3x.greek", std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(store::registrations()->empty());
}

INSTANTIATE_TEST_SUITE_P(EarlierBuilds, PreviousBuildNames,
                         ::testing::Values(EarlierBuild{"a5954c1", PreviousBuild::BeforeFamilyKeys},
                                           EarlierBuild{"ae357fb", PreviousBuild::BeforeTheRecord},
                                           EarlierBuild{"0ee8cbb", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
