// The package manager over the store: activation, the user's packages, their reads and the read
// faults and transient states a machine can be given.
#include <gtest/gtest.h>

#include "platform/hresult.h"
#include "platform/packages.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace {

namespace store = platform::package_store;
namespace pkg = platform::packages;
using knt::test::ScopedFakeClock;
using knt::test::ScratchMachine;

// Registers a package straight in the store, bypassing deployment; the version text must parse,
// since the parsed value is dereferenced unchecked, and a failing ASSERT here ends only this
// helper, not the calling test.
void add(std::string_view name, std::string_view version) {
  store::Registration r;
  r.name = std::string(name);
  r.version = *store::parse_version(version);
  ASSERT_TRUE(store::add_registration(r).ok());
}

// Activates a manager and lists the packages for an empty user string; any failure is recorded and
// yields an empty list, so callers' size checks still report instead of crashing.
std::vector<pkg::Package> packages() {
  auto manager = pkg::PackageManager::activate();
  EXPECT_TRUE(manager.ok());
  if (!manager) return {};
  auto found = manager->find_packages_for_user("");
  EXPECT_TRUE(found.ok());
  return found ? *found : std::vector<pkg::Package>{};
}

TEST(PackageManager, ListsTheUsersPackagesWithTheirReads) {
  ScratchMachine machine;
  add("OpenAI.Codex", "26.1.2.0");
  add("Claude", "1.0.0.0");
  const auto found = packages();
  // The indexes below assume the listing keeps the order in which the registrations were added.
  ASSERT_EQ(found.size(), 2u);
  auto id = found[0].id();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id->name(), "OpenAI.Codex");
  EXPECT_EQ(id->version()->text(), "26.1.2.0");
  EXPECT_EQ(*id->architecture(), "x64");
  EXPECT_TRUE(id->full_name()->starts_with("OpenAI.Codex_26.1.2.0_x64__"));
  EXPECT_TRUE(found[0].installed_location()->starts_with("C:\\Program Files\\WindowsApps\\"));
  auto status = found[1].status();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(*status->verify_is_ok());
  EXPECT_FALSE(*status->disabled());
  EXPECT_FALSE(*status->deployment_in_progress());
}

TEST(PackageManager, ActivationAndListingFailWhenTheMachineSaysSo) {
  ScratchMachine machine({{"packages", {{"activation_error", "0x80040154"}}}});
  auto manager = pkg::PackageManager::activate();
  ASSERT_FALSE(manager.ok());
  EXPECT_EQ(manager.code(), platform::hresult::kClassNotRegistered);

  // A bare Win32 number as the fault: 5 comes back as 0x80070000 | 5 = 0x80070005.
  machine.set("packages", {{"find_error", 5}});
  auto activated = pkg::PackageManager::activate();
  ASSERT_TRUE(activated.ok());
  auto found = activated->find_packages_for_user("");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.code(), 0x80070005u);  // a Win32 number becomes its HRESULT
  // Clearing the machine's settings removes find_error, so the next failure can only come from the
  // SID argument, which this manager refuses.
  machine.set("packages", nlohmann::json::object());
  EXPECT_EQ(activated->find_packages_for_user("S-1-5-21-1").code(), platform::hresult::kInvalidArg);
}

TEST(PackageManager, ReadFaultsApplyPerPackageAndPerVersion) {
  // Faults are keyed by package name or by name_version; a key with a version hits only that
  // version, while the name's fault hits every version, as found[1] shows.
  ScratchMachine machine({{"packages",
                           {{"read_faults",
                             {{"OpenAI.Codex", {{"Status", "0x8000000E"}}},
                              {"OpenAI.Codex_26.1.10.0", {{"Version", "0x80004005"}}},
                              {"Claude", {{"Disabled", "0x80004005"}, {"Id", 1}}}}}}}});
  add("OpenAI.Codex", "26.1.2.0");
  add("OpenAI.Codex", "26.1.10.0");
  add("Claude", "1.0.0.0");
  // Claude is also marked tampered, so its Status still reads although its Disabled read fails.
  ASSERT_TRUE(store::set_status("Claude", {}, store::StatusProperty::Tampered, true).ok());
  const auto found = packages();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].status().code(), platform::hresult::kIllegalMethodCall);
  EXPECT_TRUE(found[0].id()->version().ok());
  EXPECT_EQ(found[1].id()->version().code(), platform::hresult::kFail);
  EXPECT_EQ(found[1].status().code(), platform::hresult::kIllegalMethodCall);  // the name's fault too
  EXPECT_EQ(found[2].id().code(), 0x80070001u);
  auto claude = found[2].status();
  ASSERT_TRUE(claude.ok());
  EXPECT_EQ(claude->disabled().code(), platform::hresult::kFail);
  EXPECT_TRUE(*claude->tampered());
}

TEST(PackageManager, LateRegistrationsAndTransientStatesFollowTheClock) {
  ScopedFakeClock clock;
  ScratchMachine machine;
  // Times are fake-clock milliseconds, so the registration below is hidden until +2000, in
  // deployment until +3000 and servicing until +5000.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          clock->now().time_since_epoch()).count();
  store::Registration late;
  late.name = "Claude";
  late.version = *store::parse_version("1.0.0.0");
  late.visible_after_ms = now + 2000;
  late.servicing_until_ms = now + 5000;
  late.deployment_until_ms = now + 3000;
  ASSERT_TRUE(store::add_registration(late).ok());

  EXPECT_TRUE(packages().empty());
  clock->advance(std::chrono::milliseconds(2000));
  // At +2000 the package is visible with both states on; at +3000 deployment_in_progress turns off
  // on the same object; at +5000 servicing turns off.
  auto found = packages();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(*found[0].status()->servicing());
  EXPECT_TRUE(*found[0].status()->deployment_in_progress());
  clock->advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(*found[0].status()->deployment_in_progress());  // read anew at each Status
  EXPECT_TRUE(*found[0].status()->servicing());
  clock->advance(std::chrono::milliseconds(2000));
  EXPECT_FALSE(*found[0].status()->servicing());
}

TEST(PackageManager, FileUrisRoundTripWindowsPaths) {
  const std::string path = "C:\\Users\\User\\AppData\\Local\\Corvanta_cache\\a b%#\xE2\x80\x99.msix";
  const std::string uri = pkg::file_uri_from_windows_path(path);
  EXPECT_EQ(uri,
            "file:///C:/Users/User/AppData/Local/Corvanta_cache/a%20b%25%23%E2%80%99.msix");
  EXPECT_EQ(pkg::windows_path_from_file_uri(uri), path);
  // The scheme is matched without regard to case, and a host part becomes a UNC path.
  EXPECT_EQ(pkg::windows_path_from_file_uri("FILE://server/share/x.msix"), "\\\\server\\share\\x.msix");
  EXPECT_FALSE(pkg::windows_path_from_file_uri("http://host/x.msix").has_value());
  // A cut-short escape, an escaped NUL byte and a path with no drive letter are each refused.
  EXPECT_FALSE(pkg::windows_path_from_file_uri("file:///C:/x%2").has_value());
  EXPECT_FALSE(pkg::windows_path_from_file_uri("file:///C:/x%00y").has_value());
  EXPECT_FALSE(pkg::windows_path_from_file_uri("file:///relative/x").has_value());
}

}  // namespace
