// The package store: registrations, status flags, provisioned packages and optional features in
// machine.db, and the package full name Windows forms.
#include <gtest/gtest.h>

#include "platform/package_store.h"
#include "support/scratch_machine.h"

namespace {

namespace store = platform::package_store;
using knt::test::ScratchMachine;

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

  EXPECT_EQ(store::set_status("Claude", {}, store::StatusProperty::Disabled, true).code(), 1168u);
  ASSERT_TRUE(store::remove_registration("OpenAI.Codex", store::parse_version("26.1.2.0")).ok());
  EXPECT_EQ(store::registrations()->size(), 1u);
  EXPECT_EQ(store::remove_registration("OpenAI.Codex", store::parse_version("1.0.0.0")).code(), 1168u);
  ASSERT_TRUE(store::remove_registration("OpenAI.Codex").ok());
  EXPECT_TRUE(store::registrations()->empty());
  EXPECT_EQ(store::find_registrations("OpenAI.Codex").code(), 1168u);
}

TEST(PackageStore, ProvisionedPackagesAndFeatures) {
  ScratchMachine machine;
  ASSERT_TRUE(store::add_provisioned({.display_name = "OpenAI.Codex",
                                      .version = *store::parse_version("26.1.2.0")}).ok());
  ASSERT_TRUE(store::add_provisioned({.display_name = "OpenAI.Codex",
                                      .version = *store::parse_version("26.1.2.0"),
                                      .package_path = "C:\\p.msix"}).ok());
  auto provisioned = store::provisioned();
  ASSERT_TRUE(provisioned.ok());
  ASSERT_EQ(provisioned->size(), 1u);
  EXPECT_EQ((*provisioned)[0].package_path, "C:\\p.msix");
  EXPECT_EQ(store::remove_provisioned("Claude").code(), 1168u);

  ASSERT_TRUE(store::set_feature({"VirtualMachinePlatform", "Disabled"}).ok());
  ASSERT_TRUE(store::set_feature({"virtualmachineplatform", "Enabled"}).ok());
  auto feature = store::find_feature("VIRTUALMACHINEPLATFORM");
  ASSERT_TRUE(feature.ok());
  EXPECT_EQ(feature->name, "VirtualMachinePlatform");
  EXPECT_EQ(feature->state, "Enabled");
  EXPECT_EQ(store::find_feature("Microsoft-Hyper-V").code(), 1168u);
}

}  // namespace
