/*
 * Drives run_native_preflight on a scratch machine whose registry values, environment variables
 * and package store each test sets up, with package-manager access supplied as two lambdas. Each
 * test then checks the RouteAdvice recommendation and reason, and the per-check detail lines
 * written through the trace. Blockers join into one reason in the fixed order policy,
 * architecture, OS version and dependencies. Facts that cannot be read are only logged and keep
 * the MSIX route. The last test swaps the fake access for machine_package_manager over the scratch
 * package store.
 */
#include "ai_tools/codex/preflight/preflight.h"

#include <gtest/gtest.h>

#include "ai_tools/codex/preflight/machine_facts.h"
#include "ai_tools/codex/preflight/package_manager_access.h"
#include "platform/package_store.h"
#include "helper/log_capture.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

namespace registry = platform::registry;

// The preflight's own key constants, so the tests write exactly where it reads; all three sit
// under LocalMachine.
const registry::KeyPath kPolicy{registry::Root::LocalMachine, std::string(kAppxPolicyKey)};
const registry::KeyPath kUnlock{registry::Root::LocalMachine, std::string(kAppModelUnlockKey)};
const registry::KeyPath kVersion{registry::Root::LocalMachine, std::string(kCurrentVersionKey)};

// Creates the key before writing the value in the native 64-bit view. An ASSERT failing here
// returns only from this helper, so the calling test keeps running.
void set_value(const registry::KeyPath& key, const char* name, const registry::Value& value) {
  ASSERT_TRUE(registry::create_key(key, registry::View::Native64));
  ASSERT_TRUE(registry::set_value(key, name, value, registry::View::Native64));
}

// The architecture variables of this process for one test, restored afterwards.
class ArchitectureVariables {
 public:
  // wow sets PROCESSOR_ARCHITEW6432, the variable Windows gives a 32-bit process on a 64-bit
  // system; nullopt removes it so only PROCESSOR_ARCHITECTURE counts.
  ArchitectureVariables(std::optional<std::string> wow, std::string native)
      : saved_native_(platform::env::get("PROCESSOR_ARCHITECTURE")) {
    if (wow) platform::env::set("PROCESSOR_ARCHITEW6432", *wow);
    else platform::env::unset("PROCESSOR_ARCHITEW6432");
    platform::env::set("PROCESSOR_ARCHITECTURE", native);
  }
  // PROCESSOR_ARCHITEW6432 is always removed, and PROCESSOR_ARCHITECTURE is put back only when a
  // value was saved at construction.
  ~ArchitectureVariables() {
    platform::env::unset("PROCESSOR_ARCHITEW6432");
    if (saved_native_) platform::env::set("PROCESSOR_ARCHITECTURE", *saved_native_);
  }

 private:
  std::optional<std::string> saved_native_;
};

// Activation returns an empty optional, meaning no error. The listing returns a copy of the given
// packages each time it is called.
PackageManagerAccess available_with(std::vector<InstalledPackage> packages) {
  return PackageManagerAccess{
      .activate = [] { return std::optional<std::string>(); },
      .list_packages = [packages] {
        return common::Expected<std::vector<InstalledPackage>, std::string>(packages);
      }};
}

// Base manifest for an x64 desktop package with minimum 10.0.19041.0 and no max-tested version;
// tests change single fields from here.
inventory::msix::AppxManifestInfo codex_x64() {
  inventory::msix::AppxManifestInfo manifest;
  manifest.identity_name = "OpenAI.Codex";
  manifest.identity_version = "26.2.0.0";
  manifest.processor_architecture = "x64";
  manifest.application_executable = "app\\Codex.exe";
  manifest.target_device_family = inventory::msix::TargetDeviceFamilyInfo{
      .name = "Windows.Desktop", .min_version = "10.0.19041.0", .max_version_tested = std::nullopt};
  return manifest;
}

void set_windows(uint32_t build, uint32_t ubr) {
  set_value(kVersion, "CurrentMajorVersionNumber", registry::Value::dword(10));
  set_value(kVersion, "CurrentMinorVersionNumber", registry::Value::dword(0));
  set_value(kVersion, "CurrentBuildNumber", registry::Value::string(std::to_string(build)));
  set_value(kVersion, "UBR", registry::Value::dword(ubr));
}

// Healthy setup: AMD64 normalises to x64, 19045 is at least 19041, the unlock value is 1 with no
// policy value, and the one dependency is installed above its minimum.
TEST(NativePreflight, HealthyMachinePrefersMsixAndLogsEveryCheck) {
  knt::test::ScratchMachine machine({{"elevated", true}});
  ArchitectureVariables arch(std::nullopt, "AMD64");
  set_windows(19045, 3803);
  set_value(kUnlock, "AllowAllTrustedApps", registry::Value::dword(1));
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  inventory::msix::AppxManifestInfo package = codex_x64();
  package.package_dependencies = {{.name = "Microsoft.VCLibs.140.00", .min_version = "14.0.0.0",
                           .processor_architecture = "x64"}};
  const RouteAdvice advice = run_native_preflight(
      package, available_with({{.name = "Microsoft.VCLibs.140.00", .version = "14.0.33519.0"}}),
      trace);
  EXPECT_EQ(advice.recommendation, RouteRecommendation::PreferMsix);
  EXPECT_EQ(advice.reason, "native MSIX deployment prerequisites look healthy");
  const std::string text = log.text();
  // Only substrings are searched, so the order of the log lines is not checked here.
  for (const char* expected : {
           "event=started elapsed_ms=0 detail=checking native MSIX deployment prerequisites",
           "detail=name=package_manager available=true",
           "detail=name=sideload_policy value=1 source=SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock",
           "detail=name=architecture package=x64 system=x64 compatible=true",
           "detail=name=os_version current=10.0.19045.3803 target_family=Windows.Desktop "
           "minimum=10.0.19041.0 max_tested=none compatible=true",
           "detail=name=dependencies declared=1 missing=none",
           "recommendation=PreferMsix reason=native MSIX deployment prerequisites look healthy",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST(NativePreflight, EachBlockerInOrder) {
  knt::test::ScratchMachine machine({{"elevated", true}});
  ArchitectureVariables arch(std::nullopt, "AMD64");
  set_windows(17763, 1);
  set_value(kPolicy, "AllowAllTrustedApps", registry::Value::dword(0));
  set_value(kUnlock, "AllowAllTrustedApps", registry::Value::dword(1));
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  inventory::msix::AppxManifestInfo package = codex_x64();
  package.processor_architecture = "arm64";
  package.package_dependencies = {{.name = "A", .min_version = "2.0.0.0", .processor_architecture = std::nullopt},
                          {.name = "B", .min_version = std::nullopt, .processor_architecture = "x64"}};
  const RouteAdvice advice =
      run_native_preflight(package, available_with({{.name = "a", .version = "1.0.0.0"}}), trace);
  EXPECT_EQ(advice.recommendation, RouteRecommendation::Portable);
  // Blockers are joined with "; " in check order; missing dependencies inside one blocker are
  // joined with ", ".
  EXPECT_EQ(advice.reason,
            "AllowAllTrustedApps=0 at SOFTWARE\\Policies\\Microsoft\\Windows\\Appx; "
            "package architecture arm64 is incompatible with the current system; "
            "Windows version 10.0.17763.1 is older than package minimum 10.0.19041.0; "
            "required MSIX dependencies are missing: A>=2.0.0.0 arch=any, B>=0.0.0.0 arch=x64");
  // The log line joins the same missing entries with "|" instead.
  EXPECT_NE(log.text().find("name=dependencies declared=2 missing=A>=2.0.0.0 arch=any|B>=0.0.0.0 arch=x64"),
            std::string::npos);
}

TEST(NativePreflight, UnavailableManagerSkipsDependenciesAndBlocks) {
  knt::test::ScratchMachine machine({{"elevated", true}});
  // The WOW value ARM64 is taken as the system architecture over the process's x86, so the x64
  // package counts as compatible.
  ArchitectureVariables arch("ARM64", "x86");  // an x64 package runs on ARM64
  set_windows(19045, 0);
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  bool listed = false;
  const PackageManagerAccess unavailable{
      .activate = [] { return std::optional<std::string>("class not registered"); },
      .list_packages = [&listed] {
        listed = true;
        return common::Expected<std::vector<InstalledPackage>, std::string>(
            std::vector<InstalledPackage>{});
      }};
  inventory::msix::AppxManifestInfo package = codex_x64();
  package.package_dependencies = {{.name = "A", .min_version = std::nullopt, .processor_architecture = std::nullopt}};
  // The reason being only the manager message shows the other checks passed: no policy value,
  // 19045 is new enough, and x64 runs on arm64.
  const RouteAdvice advice = run_native_preflight(package, unavailable, trace);
  EXPECT_EQ(advice.reason, "PackageManager is unavailable");
  // When activation reports an error, the package list is never requested.
  EXPECT_FALSE(listed);
  const std::string text = log.text();
  EXPECT_NE(text.find("name=package_manager available=false error=class not registered"),
            std::string::npos);
  EXPECT_NE(text.find("name=sideload_policy value=not_set source="), std::string::npos);
  EXPECT_NE(text.find("package=x64 system=arm64 compatible=true"), std::string::npos);
}

TEST(NativePreflight, UndecidableFactsAreWarningsOnly) {
  knt::test::ScratchMachine machine({{"elevated", true}});
  ArchitectureVariables arch(std::nullopt, "AMD64");
  // Only the build number is written, and it does not parse, so the OS version is logged as
  // unknown with action=continue instead of blocking.
  set_value(kVersion, "CurrentBuildNumber", registry::Value::string("nineteen"));
  // A policy value of the wrong type counts as unreadable.
  set_value(kPolicy, "AllowAllTrustedApps", registry::Value::string("0"));
  knt::test::LogCapture log;
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  const PackageManagerAccess failing_list{
      .activate = [] { return std::optional<std::string>(); },
      .list_packages = [] {
        return common::Expected<std::vector<InstalledPackage>, std::string>(
            common::unexpected(std::string("0x80070005")));
      }};
  inventory::msix::AppxManifestInfo package = codex_x64();
  package.package_dependencies = {{.name = "A", .min_version = std::nullopt, .processor_architecture = std::nullopt}};
  // Three undecidable facts (OS version, policy type, failed listing) still end in PreferMsix.
  const RouteAdvice advice = run_native_preflight(package, failing_list, trace);
  EXPECT_EQ(advice.recommendation, RouteRecommendation::PreferMsix);
  const std::string text = log.text();
  EXPECT_NE(text.find("name=os_version current=unknown target_family=Windows.Desktop "
                      "minimum=10.0.19041.0 action=continue"),
            std::string::npos);
  EXPECT_NE(text.find("name=dependencies result=unknown action=continue error=enumerate "
                      "current-user dependency packages: 0x80070005"),
            std::string::npos);
  EXPECT_NE(text.find("name=sideload_policy value=not_set"), std::string::npos);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::preflight

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

// Uses the real machine_package_manager against a registration added to the scratch package store,
// not a fake list.
TEST(NativePreflightOnTheMachine, PackageManagerOfTheMachine) {
  knt::test::ScratchMachine machine({{"elevated", true}});
  ArchitectureVariables arch(std::nullopt, "AMD64");
  namespace store = platform::package_store;
  ASSERT_TRUE(store::add_registration(store::Registration{
      .name = "Microsoft.VCLibs.140.00.UWPDesktop", .version = {14, 0, 33519, 0}}));
  // With no target device family the OS check has nothing to block on, and no Windows values are
  // written in this test.
  inventory::msix::AppxManifestInfo package = codex_x64();
  package.target_device_family.reset();
  package.package_dependencies = {{.name = "microsoft.vclibs.140.00.uwpdesktop", .min_version = "14.0.30704.0",
                           .processor_architecture = std::nullopt},
                          {.name = "Microsoft.UI.Xaml.2.8", .min_version = std::nullopt,
                           .processor_architecture = std::nullopt}};
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  const RouteAdvice advice = run_native_preflight(package, machine_package_manager(), trace);
  // The lowercase declared VCLibs name still matches the registered one, so only the unregistered
  // Xaml is missing.
  EXPECT_EQ(advice.reason,
            "required MSIX dependencies are missing: Microsoft.UI.Xaml.2.8>=0.0.0.0 arch=any");

  // The scratch machine's activation_error makes the machine's package manager fail to activate,
  // so the same package now yields only the unavailable reason.
  machine.set("packages", {{"activation_error", "0x80040154"}});
  knt::test::LogCapture log;
  const RouteAdvice unavailable = run_native_preflight(package, machine_package_manager(), trace);
  EXPECT_EQ(unavailable.reason, "PackageManager is unavailable");
  EXPECT_NE(log.text().find("name=package_manager available=false error="), std::string::npos);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::preflight
