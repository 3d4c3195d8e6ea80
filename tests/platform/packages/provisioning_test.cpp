// What the AppX cmdlets do to the store: provisioning for all users with a late registration for
// the user, the user's packages, adding by path and registering an installed manifest.
#include <gtest/gtest.h>

#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/provisioning.h"
#include "support/fake_clock.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace {

namespace store = platform::package_store;
namespace prov = platform::provisioning;
using knt::test::ScratchMachine;

constexpr const char* kPackage = "C:\\Users\\User\\Downloads\\Codex.msix";

// With a fake clock and a 2000 ms registration delay, the package is listed as provisioned at
// once. The user sees it only after the clock moves the full delay. user_packages matches names in
// any case, returns an empty list for an unknown name, and lists everything when given no name.
TEST(Provisioning, AProvisionedPackageIsRegisteredForTheUserAfterTheDelay) {
  knt::test::ScopedFakeClock clock;
  ScratchMachine machine({{"packages", {{"provisioning", {{"registration_delay_ms", 2000}}}}}});
  knt::test::write_msix(machine.host(kPackage), {.version = "26.1.2.0"});
  ASSERT_TRUE(prov::provision_package(kPackage).ok());

  auto provisioned = prov::provisioned_packages();
  ASSERT_TRUE(provisioned.ok());
  ASSERT_EQ(provisioned->size(), 1u);
  EXPECT_EQ((*provisioned)[0].display_name, "OpenAI.Codex");
  EXPECT_EQ((*provisioned)[0].version.text(), "26.1.2.0");
  EXPECT_EQ((*provisioned)[0].package_path, kPackage);

  EXPECT_TRUE(prov::user_packages("OpenAI.Codex")->empty());
  clock->advance(std::chrono::milliseconds(2000));
  auto registered = prov::user_packages("openai.codex");
  ASSERT_EQ(registered->size(), 1u);
  EXPECT_EQ((*registered)[0].version.text(), "26.1.2.0");
  EXPECT_TRUE(prov::user_packages("Claude")->empty());
  EXPECT_EQ(prov::user_packages()->size(), 1u);
}

// Elevation is checked first: without it the call fails with access denied. Once elevated, an
// arm64 package is refused for its architecture. Neither failure leaves a provisioned package or a
// registration behind.
TEST(Provisioning, NeedsAnAdministratorAndAPackageTheMachineTakes) {
  ScratchMachine machine({{"elevated", false}});
  knt::test::write_msix(machine.host(kPackage), {});
  EXPECT_EQ(prov::provision_package(kPackage).code(), platform::hresult::kAccessDenied);
  machine.set("elevated", true);
  knt::test::write_msix(machine.host(kPackage), {.architecture = "arm64"});
  EXPECT_EQ(prov::provision_package(kPackage).code(),
            platform::hresult::from_win32(platform::packages::kInstallWrongProcessorArchitecture));
  EXPECT_TRUE(prov::provisioned_packages()->empty());
  EXPECT_TRUE(store::registrations()->empty());
}

TEST(Provisioning, AddAndRegister) {
  ScratchMachine machine;
  knt::test::write_msix(machine.host(kPackage), {.name = "Claude", .version = "1.0.3.0",
                                                 .executable = "app\\Claude.exe"});
  // add_package registers the package for the user. Registering again from the AppxManifest.xml
  // inside its install folder restores the same location and version, and a manifest that is not
  // there fails with the open-package error.
  ASSERT_TRUE(prov::add_package(kPackage).ok());
  auto added = prov::user_packages("Claude");
  ASSERT_EQ(added->size(), 1u);
  const std::string location = (*added)[0].install_location;

  ASSERT_TRUE(store::remove_registration("Claude").ok());
  ASSERT_TRUE(prov::register_package(location + "\\AppxManifest.xml").ok());
  auto again = prov::user_packages("Claude");
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].install_location, location);
  EXPECT_EQ((*again)[0].version.text(), "1.0.3.0");
  EXPECT_EQ(prov::register_package("C:\\Nowhere\\AppxManifest.xml").code(),
            platform::hresult::from_win32(platform::packages::kInstallOpenPackageFailed));

  machine.set("packages", {{"deployment", {{"error", 15618}}}});
  // 0x3D02 is 15618, so the expected code carries the configured deployment error in its low
  // sixteen bits.
  EXPECT_EQ(prov::add_package(kPackage).code(), 0x80073D02u);
}

}  // namespace
