// The package store: registrations, status flags, provisioned packages and optional features in
// machine.db, and the package full name Windows forms.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/package_store.h"
#include "support/scratch_machine.h"

namespace {

namespace store = platform::package_store;
using knt::test::ScratchMachine;

// Only the name and version are set, and the version is dereferenced unchecked, so callers must
// pass text parse_version accepts; publisher, architecture and location keep the Registration
// defaults.
store::Registration codex(std::string_view version) {
  store::Registration r;
  r.name = "OpenAI.Codex";
  r.version = *store::parse_version(version);
  return r;
}

TEST(PackageStore, VersionsParseAsFourSixteenBitParts) {
  EXPECT_EQ(store::parse_version("26.1.10.0")->text(), "26.1.10.0");
  EXPECT_EQ(store::parse_version("10.0")->text(), "10.0.0.0");
  EXPECT_LT(*store::parse_version("26.1.2.0"), *store::parse_version("26.1.10.0"));
  // Each rejected text breaks one rule: an empty text, an empty part, a fifth part, a part of
  // 65536 (one past the sixteen-bit maximum), letters, or a sign.
  for (const char* bad : {"", "1..2", "1.2.3.4.5", "65536.0.0.0", "a.b", "1.-2"}) {
    EXPECT_FALSE(store::parse_version(bad).has_value()) << bad;
  }
}

TEST(PackageStore, FullNameUsesWindowsPublisherHash) {
  // The publisher id Windows gives Microsoft's own packages.
  EXPECT_EQ(store::publisher_id(
                "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US"),
            "8wekyb3d8bbwe");
  store::Registration r = codex("26.1.2.0");
  r.publisher = "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";
  // The architecture x64 appears although the test never sets one, and two underscores stand
  // between the architecture and the publisher id. The install location is that full name under
  // WindowsApps.
  EXPECT_EQ(store::full_name(r), "OpenAI.Codex_26.1.2.0_x64__8wekyb3d8bbwe");
  EXPECT_EQ(store::default_install_location(r),
            "C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.2.0_x64__8wekyb3d8bbwe");
}

TEST(PackageStore, RegistrationsAreAddedReplacedChangedAndRemoved) {
  ScratchMachine machine;
  ASSERT_TRUE(store::add_registration(codex("26.1.2.0")).ok());
  ASSERT_TRUE(store::add_registration(codex("26.1.10.0")).ok());
  store::Registration again = codex("26.1.2.0");
  again.install_location = "C:\\Apps\\Codex";
  ASSERT_TRUE(store::add_registration(again).ok());  // same identity: replaced, not doubled

  auto all = store::registrations();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].install_location, "C:\\Apps\\Codex");
  EXPECT_TRUE((*all)[1].install_location.starts_with("C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.10.0_x64__"));
  EXPECT_TRUE((*all)[1].status.get(store::StatusProperty::VerifyIsOK));
  EXPECT_FALSE((*all)[1].status.get(store::StatusProperty::Disabled));

  ASSERT_TRUE(store::set_status("openai.codex", store::parse_version("26.1.10.0"),
                                store::StatusProperty::Servicing, true).ok());
  auto found = store::find_registrations("OPENAI.CODEX");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE((*found)[0].status.get(store::StatusProperty::Servicing));
  EXPECT_TRUE((*found)[1].status.get(store::StatusProperty::Servicing));

  // An unknown name fails with code 1168 instead of succeeding with nothing changed. An empty
  // version means every version of the name.
  EXPECT_EQ(store::set_status("Claude", {}, store::StatusProperty::Disabled, true).code(), 1168u);
  ASSERT_TRUE(store::remove_registration("OpenAI.Codex", store::parse_version("26.1.2.0")).ok());
  EXPECT_EQ(store::registrations()->size(), 1u);
  // A version that is not stored fails with 1168 and leaves the remaining row alone. The
  // versionless remove that follows takes all rows, after which lookups fail with 1168 rather than
  // return an empty list.
  EXPECT_EQ(store::remove_registration("OpenAI.Codex", store::parse_version("1.0.0.0")).code(), 1168u);
  ASSERT_TRUE(store::remove_registration("OpenAI.Codex").ok());
  EXPECT_TRUE(store::registrations()->empty());
  EXPECT_EQ(store::find_registrations("OpenAI.Codex").code(), 1168u);
}

// Windows keeps a package per family (name and publisher): the same name from another publisher
// is another package, with its own registrations and folder. Lookups by name see every family.
TEST(PackageStore, RegistrationsAreKeptPerFamily) {
  ScratchMachine machine;
  store::Registration first = codex("26.1.2.0");
  first.publisher = "CN=OpenAI";
  store::Registration other = codex("26.1.2.0");
  other.publisher = "CN=Someone Else";
  // The family name is the package name, an underscore, then the publisher id. Two publishers
  // therefore give two families for one name and version.
  EXPECT_NE(store::family_name(first), store::family_name(other));
  EXPECT_EQ(store::family_name(first), "OpenAI.Codex_" + store::publisher_id("CN=OpenAI"));
  ASSERT_TRUE(store::add_registration(first).ok());
  ASSERT_TRUE(store::add_registration(other).ok());
  auto both = store::find_registrations("openai.codex");
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].publisher, "CN=OpenAI");  // in the order they were added
  EXPECT_EQ((*both)[1].publisher, "CN=Someone Else");
  // The publisher id is part of the full name, so each family gets its own default folder.
  EXPECT_NE((*both)[0].install_location, (*both)[1].install_location);

  // An update of one family replaces that family's older versions only.
  store::Registration update = codex("26.1.10.0");
  update.publisher = "CN=Someone Else";
  ASSERT_TRUE(store::replace_registrations(update).ok());
  auto after = store::registrations();
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].publisher, "CN=OpenAI");
  EXPECT_EQ((*after)[0].version.text(), "26.1.2.0");
  EXPECT_EQ((*after)[1].publisher, "CN=Someone Else");
  EXPECT_EQ((*after)[1].version.text(), "26.1.10.0");

  // A removal with a publisher takes that family only; a publisher with none removes nothing.
  EXPECT_EQ(store::remove_registration("OpenAI.Codex", {}, "CN=Nobody").code(), 1168u);
  // The name is matched in any case, the publisher exactly as stored in the row.
  ASSERT_TRUE(store::remove_registration("openai.codex", {}, "CN=Someone Else").ok());
  auto left = store::registrations();
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].publisher, "CN=OpenAI");
}

// A machine.db written before registrations were kept per family keeps its rows, and from then on
// takes a second family of the same name and version.
TEST(PackageStore, AnEarlierStoreIsMigratedWithItsRegistrations) {
  ScratchMachine machine;
  sqlite3* handle = nullptr;
  // The earlier schema is written straight through sqlite before any store call. The store's first
  // open therefore meets schema version 1, whose uniqueness key on registrations has no publisher.
  ASSERT_EQ(sqlite3_open((machine.root() / "machine.db").c_str(), &handle), SQLITE_OK);
  const char* earlier = R"sql(
CREATE TABLE IF NOT EXISTS schema_versions (name TEXT PRIMARY KEY, version INTEGER NOT NULL);
CREATE TABLE package_registrations (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, folded_name TEXT NOT NULL, major INTEGER NOT NULL,
  minor INTEGER NOT NULL, build INTEGER NOT NULL, revision INTEGER NOT NULL,
  architecture TEXT NOT NULL, publisher TEXT NOT NULL, install_location TEXT NOT NULL,
  status_flags INTEGER NOT NULL, visible_after_ms INTEGER NOT NULL,
  servicing_until_ms INTEGER NOT NULL, deployment_until_ms INTEGER NOT NULL,
  UNIQUE (folded_name, major, minor, build, revision, architecture));
CREATE TABLE provisioned_packages (
  id INTEGER PRIMARY KEY, display_name TEXT NOT NULL, folded_name TEXT NOT NULL,
  major INTEGER NOT NULL, minor INTEGER NOT NULL, build INTEGER NOT NULL, revision INTEGER NOT NULL,
  architecture TEXT NOT NULL, publisher TEXT NOT NULL, package_path TEXT NOT NULL,
  UNIQUE (folded_name, major, minor, build, revision));
CREATE TABLE optional_features (
  id INTEGER PRIMARY KEY, name TEXT NOT NULL, folded_name TEXT NOT NULL UNIQUE, state TEXT NOT NULL);
INSERT INTO schema_versions (name, version) VALUES ('packages', 1);
INSERT INTO package_registrations VALUES
  (7, 'OpenAI.Codex', 'openai.codex', 26, 1, 2, 0, 'x64', 'CN=OpenAI', 'C:\Apps\Codex', 3, 0, 0, 0);
)sql";
  char* message = nullptr;
  // sqlite3_exec runs every statement of the script. The error text goes into the failure message
  // and is then freed; sqlite3_free accepts null.
  const int rc = sqlite3_exec(handle, earlier, nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  // The handle is closed before the store opens the same file, so the store reads the rows as
  // written here.
  sqlite3_close(handle);

  auto kept = store::registrations();
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].name, "OpenAI.Codex");
  EXPECT_EQ((*kept)[0].publisher, "CN=OpenAI");
  EXPECT_EQ((*kept)[0].install_location, "C:\\Apps\\Codex");
  // The old row's status_flags value 3 reads back with Disabled set.
  EXPECT_TRUE((*kept)[0].status.get(store::StatusProperty::Disabled));
  store::Registration other = codex("26.1.2.0");
  other.publisher = "CN=Someone Else";
  // Under the old UNIQUE key, a second row with this name, version and architecture would clash.
  // Its success shows the store moved the table to the family key.
  ASSERT_TRUE(store::add_registration(other).ok());
  ASSERT_EQ(store::find_registrations("OpenAI.Codex")->size(), 2u);
  // The migrated row keeps its location and stays first in the list.
  EXPECT_EQ(store::registrations()->front().install_location, "C:\\Apps\\Codex");
}

// Names are the machine's one name rule's (equal_names), beyond ASCII too: a registration, a
// provisioned package and a feature are found, changed and removed by any spelling of their name,
// and one of another spelling and the same version replaces them.
TEST(PackageStore, NamesBeyondAsciiAreFoundByAnySpelling) {
  ScratchMachine machine;
  store::Registration unicode = codex("1.0.0.0");
  unicode.name = "\u00DCN\u00CF.C\u00D6D\u00C9";  // ÜNÏ.CÖDÉ
  ASSERT_TRUE(store::add_registration(unicode).ok());
  unicode.name = "\u00FCn\u00EF.C\u00F6d\u00E9";  // ünï.Cödé: the same package again
  // The second spelling replaces the first row rather than adding one, and the stored name becomes
  // the later spelling.
  ASSERT_TRUE(store::add_registration(unicode).ok());
  auto found = store::find_registrations("\u00FCn\u00EF.c\u00F6d\u00E9");
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "\u00FCn\u00EF.C\u00F6d\u00E9");
  // The change and the remove below each use a spelling with another mix of cases than either
  // stored one.
  EXPECT_TRUE(store::set_status("\u00DCN\u00CF.C\u00D6D\u00C9", {}, store::StatusProperty::Disabled, true).ok());
  EXPECT_TRUE(store::remove_registration("\u00FCN\u00EF.c\u00D6d\u00E9").ok());
  EXPECT_TRUE(store::registrations()->empty());

  ASSERT_TRUE(store::add_provisioned({.display_name = "\u00DCN\u00CF.C\u00D6D\u00C9",
                                      .version = *store::parse_version("1.0.0.0")}).ok());
  // The same name rule holds for provisioned packages: a second spelling with the same version
  // replaces the row.
  ASSERT_TRUE(store::add_provisioned({.display_name = "\u00FCn\u00EF.c\u00F6d\u00E9",
                                      .version = *store::parse_version("1.0.0.0")}).ok());
  EXPECT_EQ(store::provisioned()->size(), 1u);
  EXPECT_TRUE(store::remove_provisioned("\u00FCn\u00EF.c\u00F6d\u00E9").ok());
  EXPECT_TRUE(store::provisioned()->empty());

  ASSERT_TRUE(store::set_feature({"Caf\u00E9Feature", "Disabled"}).ok());
  // For features, the later write sets the state of the single row.
  ASSERT_TRUE(store::set_feature({"CAF\u00C9FEATURE", "Enabled"}).ok());
  ASSERT_EQ(store::features()->size(), 1u);
  EXPECT_EQ(store::features()->front().state, "Enabled");
}

TEST(PackageStore, ProvisionedPackagesAndFeatures) {
  ScratchMachine machine;
  ASSERT_TRUE(store::add_provisioned({.display_name = "OpenAI.Codex",
                                      .version = *store::parse_version("26.1.2.0")}).ok());
  // Same name and version: the second add replaces the first, so the package path given only the
  // second time is the one kept.
  ASSERT_TRUE(store::add_provisioned({.display_name = "OpenAI.Codex",
                                      .version = *store::parse_version("26.1.2.0"),
                                      .package_path = "C:\\p.msix"}).ok());
  auto provisioned = store::provisioned();
  ASSERT_TRUE(provisioned.ok());
  ASSERT_EQ(provisioned->size(), 1u);
  EXPECT_EQ((*provisioned)[0].package_path, "C:\\p.msix");
  EXPECT_EQ(store::remove_provisioned("Claude").code(), 1168u);

  ASSERT_TRUE(store::set_feature({"VirtualMachinePlatform", "Disabled"}).ok());
  // Unlike registrations, which take the later spelling, a feature keeps the spelling of its first
  // write and takes only the new state.
  ASSERT_TRUE(store::set_feature({"virtualmachineplatform", "Enabled"}).ok());
  auto feature = store::find_feature("VIRTUALMACHINEPLATFORM");
  ASSERT_TRUE(feature.ok());
  EXPECT_EQ(feature->name, "VirtualMachinePlatform");
  EXPECT_EQ(feature->state, "Enabled");
  // An unknown feature fails with 1168 rather than returning an empty record.
  EXPECT_EQ(store::find_feature("Microsoft-Hyper-V").code(), 1168u);
}

}  // namespace
