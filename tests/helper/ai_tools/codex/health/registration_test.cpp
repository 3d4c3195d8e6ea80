/*
 * Tests the current-user Codex registration check on a scratch machine. Each test writes a
 * manifest and an entry executable under a WindowsApps install folder and adds a package-store
 * registration pointing there. It then calls check_current_user_registration,
 * probe_current_user_registration or find_current_user_package. It checks which variant comes back
 * (Registered, NotRegistered or RegistrationFailed), the error text, and the "ai_tools
 * codex_install" log lines. ScratchMachine maps each Windows path to a host path, so files written
 * on the host are the ones the check reads.
 */
#include "ai_tools/codex/health/registration.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "helper/log_capture.h"
#include "platform/package_store.h"
#include "support/fake_clock.h"
#include "support/scratch_machine.h"
#include "support/zip_fixtures.h"

namespace lumivane_lib::ai_tools::codex::health {
namespace {

namespace store = platform::package_store;
using store::StatusProperty;

class RegistrationTest : public ::testing::Test {
 protected:
  // A registered Codex of `version` whose install location holds the manifest and an entry
  // executable of `entry_bytes` bytes.
  void register_codex(store::Version version, std::string entry_bytes = "ELF",
                      std::vector<std::pair<StatusProperty, bool>> flags = {}) {
    const std::string location = fmt::format("C:\\Program Files\\WindowsApps\\Codex_{}", version.text());
    const auto host = machine_.host(location);
    std::filesystem::create_directories(host / "app");
    std::ofstream(host / "AppxManifest.xml") << knt::test::codex_manifest("app\\Codex.exe", version.text());
    // The default "ELF" makes a 3-byte file, which is why the healthy case expects
    // executable_bytes=3; an empty string makes the empty file that one validation case rejects.
    std::ofstream(host / "app" / "Codex.exe") << entry_bytes;
    store::Registration registration{.name = "OpenAI.Codex", .version = version};
    registration.install_location = location;
    // Each pair sets one status property, letting a case mark the package Disabled, unverified or
    // mid-deployment.
    for (const auto& [property, value] : flags) registration.status.set(property, value);
    ASSERT_TRUE(store::add_registration(registration));
  }

  std::string detail_of(std::string_view event) const {
    for (const std::string& line : log_.messages_starting("ai_tools codex_install")) {
      if (line.find(fmt::format("event={} ", event)) != std::string::npos) {
        // The trailing space in the pattern stops one event name from matching a longer one that
        // starts with it; the 7 skips "detail=" itself.
        return line.substr(line.find("detail=") + 7);
      }
    }
    // A readable placeholder, so a failed EXPECT_EQ names the missing event instead of showing an
    // empty string.
    return "<no " + std::string(event) + " line>";
  }

  knt::test::ScratchMachine machine_;
  knt::test::ScopedFakeClock clock_;
  knt::test::LogCapture log_;
  trace::CodexInstallTrace trace_ = trace::CodexInstallTrace::start("helper-1-0");
};

TEST_F(RegistrationTest, HealthyPackagePassesWithItsVersion) {
  register_codex({26, 2, 0, 0});
  // false: a transient deployment status is not tolerated here.
  const RegistrationCheck check = check_current_user_registration("26.2.0.0", trace_, false);
  ASSERT_TRUE(std::holds_alternative<Registered>(check));
  EXPECT_EQ(std::get<Registered>(check).version, "26.2.0.0");
  EXPECT_EQ(detail_of("static_validation_passed"),
            "identity=OpenAI.Codex install_root=C:\\Program Files\\WindowsApps\\Codex_26.2.0.0 "
            "executable=C:\\Program Files\\WindowsApps\\Codex_26.2.0.0\\app\\Codex.exe "
            "executable_bytes=3");
}

TEST_F(RegistrationTest, ValidationCases) {
  struct Case {
    store::Version version;
    std::string entry;
    std::vector<std::pair<StatusProperty, bool>> flags;
    bool allow_transient;
    std::optional<std::string> failure;  // nothing: passes
    std::string event;  // the Warn line of the case; empty: none is written
  };
  // Disabled fails even with transient allowed, VerifyIsOK=false only warns, DeploymentInProgress
  // fails unless transient is allowed, 26.1 is below the 26.2 minimum, and an empty entry file
  // fails with no Warn line checked.
  const Case cases[] = {
      {{26, 2, 0, 0}, "ELF", {{StatusProperty::Disabled, true}}, true, "Disabled=true", "unhealthy"},
      {{26, 2, 0, 0}, "ELF", {{StatusProperty::VerifyIsOK, false}}, false, std::nullopt,
       "signature_verification_advisory"},
      {{26, 2, 0, 0}, "ELF", {{StatusProperty::DeploymentInProgress, true}}, false,
       "DeploymentInProgress=true", "unhealthy"},
      {{26, 2, 0, 0}, "ELF", {{StatusProperty::DeploymentInProgress, true}}, true, std::nullopt,
       "transient_deployment_status_advisory"},
      {{26, 1, 0, 0}, "ELF", {}, false,
       "registered version 26.1.0.0 is older than expected minimum 26.2.0.0", "version_too_old"},
      {{26, 2, 0, 0}, "", {}, false,
       "installed entry is not a non-empty file: C:\\Program Files\\WindowsApps\\Codex_26.2.0.0\\app\\Codex.exe",
       ""},
  };
  for (const Case& c : cases) {
    (void)store::remove_registration("OpenAI.Codex");  // the previous case's (none at first)
    register_codex(c.version, c.entry, c.flags);
    // A capture made for this case; its text, not the fixture's log_, is searched for the Warn
    // line below.
    knt::test::LogCapture log;
    const RegistrationCheck check =
        check_current_user_registration("26.2.0.0", trace_, c.allow_transient);
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<RegistrationFailed>(check)) << *c.failure;
      EXPECT_EQ(std::get<RegistrationFailed>(check).error, *c.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<Registered>(check)) << c.event;
    }
    if (!c.event.empty()) {
      // The pattern includes phase=health and a trailing space so only that exact health event
      // matches.
      EXPECT_NE(log.text().find(fmt::format("phase=health event={} ", c.event)), std::string::npos)
          << log.text();
    }
  }
}

TEST_F(RegistrationTest, AnEntryExecutableOutsideTheInstallLocationFails) {
  const std::string location = "C:\\Program Files\\WindowsApps\\Codex_26.2.0.0";
  // A non-empty program outside the package (a file of its own: the machine's system programs
  // may be links to the built stand-ins, which a test must not write).
  const std::string outside = "C:\\Tools\\WindowsPowerShell\\powershell.exe";
  std::filesystem::create_directories(machine_.host(outside).parent_path());
  std::ofstream(machine_.host(outside)) << "ELF";
  const auto host = machine_.host(location);
  std::filesystem::create_directories(host / "app");
  // The link sits inside the install folder but its target is the outside file, so
  // "app\\Linked.exe" is inside by name only.
  std::filesystem::create_symlink(machine_.host(outside), host / "app" / "Linked.exe");
  ASSERT_TRUE(store::add_registration({.name = "OpenAI.Codex", .version = {26, 2, 0, 0}, .install_location = location}));
  // Four entries to reject: an absolute path elsewhere, a relative path climbing out with "..",
  // the in-package link to the outside file, and "." naming the install root itself.
  for (const std::string& executable :
       {outside, std::string("..\\..\\..\\Tools\\WindowsPowerShell\\powershell.exe"),
        std::string("app\\Linked.exe"), std::string(".")}) {
    // trunc rewrites the manifest for each executable while the single registration stays in
    // place.
    std::ofstream(host / "AppxManifest.xml", std::ios::trunc) << knt::test::codex_manifest(executable, "26.2.0.0");
    const RegistrationCheck check = check_current_user_registration("26.2.0.0", trace_, false);
    ASSERT_TRUE(std::holds_alternative<RegistrationFailed>(check)) << executable;
    EXPECT_NE(std::get<RegistrationFailed>(check).error.find("installed entry is outside the install location: "),
              std::string::npos)
        << executable << ": " << std::get<RegistrationFailed>(check).error;
  }
}

TEST_F(RegistrationTest, HighestOfTwoRegistrationsAndNoneAtAll) {
  // Before any registration exists, the probe reports NotRegistered.
  EXPECT_TRUE(std::holds_alternative<NotRegistered>(probe_current_user_registration("1.0.0.0", trace_)));
  register_codex({1, 0, 1, 0});
  register_codex({1, 0, 2, 0});
  auto manager = platform::packages::PackageManager::activate();
  ASSERT_TRUE(manager);
  auto found = find_current_user_package(*manager);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.0.2.0");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::health
