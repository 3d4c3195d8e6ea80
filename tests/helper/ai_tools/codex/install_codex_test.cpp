/*
 * Tests install_codex_with, the Codex install workflow, with every system step replaced by
 * ScriptedSteps, whose answers are set per test and whose calls are recorded by name. Each test
 * writes a package to C:\cache\Codex.msix on a scratch machine, runs the workflow and checks
 * several things. These are the order of step calls, the captured stage text, the "ai_tools
 * codex_install" log lines, and whether the portable route was requested and why. Route choice
 * comes from the capability probe and the preflight. Provisioning outcomes, registration probes,
 * the add and the health check decide between finishing on MSIX, falling back to portable, or
 * failing. A package that cannot be opened or read fails before the capability probe runs.
 */
#include "ai_tools/codex/install_codex.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helper/log_capture.h"
#include "platform/env.h"
#include "helper/stage_capture.h"
#include "support/fake_clock.h"
#include "support/zip_fixtures.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

// Steps whose answers the test scripts; it records which were called.
class ScriptedSteps final : public CodexInstallSteps {
 public:
  common::Expected<RouteAdvice, std::string> capability =
      RouteAdvice{RouteRecommendation::PreferMsix, "MSIX deployment has no explicit blocker; AppXSvc=Running, policy=1"};
  RouteAdvice preflight{RouteRecommendation::PreferMsix,
                        "native MSIX deployment prerequisites look healthy"};
  ProvisioningOutcome provisioning = ProvisioningSucceeded{};
  // Queues give one answer per call; once empty, stability answers false and the probe
  // NotRegistered, so a test scripts a sequence by filling the deque.
  std::deque<bool> stability{true};
  std::deque<RegistrationCheck> probes{Registered{"26.2.0.0"}};
  RegistrationCheck static_check = Registered{"26.2.0.0"};
  common::Expected<void, AiToolsError> add_result{};
  common::Expected<std::string, std::string> health = std::string("26.2.0.0");
  // Step names in call order, compared against Calls lists in the tests.
  std::vector<std::string> calls;
  // Set only when install_portable is called, keeping the last request so tests can read its
  // source, trigger and manifest.
  std::optional<portable::PortableInstallRequest> portable_request;

  common::Expected<CodexManifest, std::string> parse_manifest(std::string_view text) override {
    calls.push_back("parse_manifest");
    // Either casing of the name counts as Codex; any other manifest gets identity
    // OpenAI.CodexBeta, while the other fields are always the same fixed values.
    const bool codex = text.find("Name=\"OpenAI.Codex\"") != std::string_view::npos ||
                       text.find("Name=\"openai.codex\"") != std::string_view::npos;
    CodexManifest manifest;
    manifest.identity_name = codex ? "OpenAI.Codex" : "OpenAI.CodexBeta";
    manifest.identity_version = "26.2.0.0";
    manifest.processor_architecture = "x64";
    manifest.application_id = "App";
    manifest.application_executable = "app\\Codex.exe";
    // One dependency, which the metadata line reports as dependencies=1.
    manifest.package_dependencies = {{.name = "Microsoft.VCLibs", .min_version = std::nullopt,
                                      .processor_architecture = "x64"}};
    return manifest;
  }
  common::Expected<RouteAdvice, std::string> capability_probe(const trace::CodexInstallTrace&) override {
    calls.push_back("capability");
    return capability;
  }
  RouteAdvice native_preflight(const CodexManifest&, const trace::CodexInstallTrace&) override {
    calls.push_back("preflight");
    return preflight;
  }
  ProvisioningOutcome provision_for_all_users(std::string_view, const CodexManifest&,
                                              const trace::CodexInstallTrace&) override {
    calls.push_back("provision");
    return provisioning;
  }
  bool wait_for_stability(const trace::CodexInstallTrace&) override {
    calls.push_back("stability");
    return next(stability, false);
  }
  RegistrationCheck probe_current_user_registration(std::string_view,
                                                    const trace::CodexInstallTrace&) override {
    calls.push_back("probe");
    return next(probes, RegistrationCheck(NotRegistered{}));
  }
  RegistrationCheck static_registration_check(std::string_view, const trace::CodexInstallTrace&) override {
    calls.push_back("static");
    return static_check;
  }
  common::Expected<void, AiToolsError> add_for_current_user(std::string_view,
                                                            std::string_view) override {
    calls.push_back("add");
    return add_result;
  }
  common::Expected<std::string, std::string> health_check(std::string_view, bool allow_transient,
                                                          const trace::CodexInstallTrace&) override {
    // The recorded name shows whether the workflow allowed transient deployment status for this
    // health check.
    calls.push_back(allow_transient ? "health_transient" : "health_static");
    return health;
  }
  common::Expected<void, AiToolsError> install_portable(
      const portable::PortableInstallRequest& request, const trace::CodexInstallTrace&) override {
    calls.push_back("portable");
    portable_request = request;
    return {};
  }

 private:
  template <class T>
  static T next(std::deque<T>& queue, T fallback) {
    // An empty queue returns the fallback, so running out of scripted answers never throws.
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

class CodexWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(machine_.host("C:\\cache"));
    // Each test starts with a valid package at kPackage; cases that need a broken one overwrite
    // it.
    knt::test::write_codex_package(machine_.host(kPackage));
  }

  common::Expected<void, AiToolsError> run() { return install_codex_with(kPackage, trace_, steps_); }

  std::string stages() const { return stages_.text(); }
  std::vector<std::string> lines(std::string_view part) const {
    std::vector<std::string> out;
    for (const std::string& line : log_.messages_starting("ai_tools codex_install")) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // Expects exactly one matching line; with none it returns an empty string, so a later ends_with
  // fails instead of reading past an empty vector.
  std::string line(std::string_view part) const {
    const auto found = lines(part);
    EXPECT_EQ(found.size(), 1u) << part << "\n" << log_.text();
    return found.empty() ? std::string() : found.front();
  }

  static constexpr const char* kPackage = "C:\\cache\\Codex.msix";
  knt::test::StageCapture stages_;
  knt::test::ScratchMachine machine_;
  knt::test::ScopedFakeClock clock_;
  knt::test::LogCapture log_;
  trace::CodexInstallTrace trace_ = trace::CodexInstallTrace::start("helper-1-0");
  ScriptedSteps steps_;
};

using Calls = std::vector<std::string>;

TEST_F(CodexWorkflowTest, RouteDecisionTable) {
  const RouteAdvice healthy{RouteRecommendation::PreferMsix, "native MSIX deployment prerequisites look healthy"};
  const RouteAdvice blocked{RouteRecommendation::Portable, "PackageManager is unavailable"};
  const RouteAdvice cap_portable{RouteRecommendation::Portable, "Microsoft.DesktopAppInstaller is missing"};
  struct Case {
    common::Expected<RouteAdvice, std::string> capability;
    RouteAdvice preflight;
    std::string route_line;
    bool portable;
  };
  // A portable answer from the capability probe wins outright; when the probe fails, the preflight
  // alone decides (preflight_only); when the probe prefers MSIX, a blocked preflight still forces
  // portable (source=preflight).
  const Case cases[] = {
      {cap_portable, healthy, "route=portable source=capability reason=Microsoft.DesktopAppInstaller is missing", true},
      {common::unexpected(std::string("Windows PowerShell timed out after 45000 ms")), blocked,
       "route=portable source=preflight_only reason=PackageManager is unavailable", true},
      {healthy, blocked, "route=portable source=preflight reason=PackageManager is unavailable", true},
      {common::unexpected(std::string("no JSON")), healthy,
       "route=msix source=preflight_only reason=native MSIX deployment prerequisites look healthy", false},
  };
  for (const Case& c : cases) {
    knt::test::LogCapture log;
    ScriptedSteps steps;
    steps.capability = c.capability;
    steps.preflight = c.preflight;
    // Every case succeeds, because the scripted portable install always succeeds and the MSIX
    // defaults are healthy.
    ASSERT_TRUE(install_codex_with(kPackage, trace_, steps));
    EXPECT_NE(log.text().find("phase=routing event=selected"), std::string::npos);
    EXPECT_NE(log.text().find("detail=" + c.route_line), std::string::npos) << log.text();
    // The preflight always runs, also when the capability probe already chose portable.
    EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "preflight"), 1);
    EXPECT_EQ(steps.portable_request.has_value(), c.portable);
    if (c.portable) {
      EXPECT_EQ(steps.calls.back(), "portable");
      // The portable request carries the manifest's executable and the raw manifest text written
      // by the fixture.
      EXPECT_EQ(steps.portable_request->executable, "app\\Codex.exe");
      EXPECT_EQ(steps.portable_request->manifest_text, knt::test::codex_manifest());
    }
  }
}

TEST_F(CodexWorkflowTest, HealthyProvisionedRegistrationSkipsTheAddAndStillChecksHealth) {
  ASSERT_TRUE(run());
  // The probe finds the expected version right after stability, so the add is skipped, yet health
  // still runs with transient status allowed.
  EXPECT_EQ(steps_.calls, (Calls{"parse_manifest", "capability", "preflight", "provision",
                                 "stability", "probe", "health_transient"}));
  EXPECT_EQ(stages(), "S\t2\t0\nS\t3\t0\nS\t3\t100\n");
  EXPECT_TRUE(line("phase=deployment event=skipped").ends_with(
      "reason=current_user_already_registered version=26.2.0.0 expected_version=26.2.0.0"));
  EXPECT_TRUE(line("phase=health event=started").ends_with(
      "identity=OpenAI.Codex minimum_version=26.2.0.0 allow_transient_deployment_status=true"));
  EXPECT_TRUE(line("phase=workflow event=completed").ends_with(
      "detail=route=msix installed_version=26.2.0.0 validation=static runtime_probe=disabled"));
  EXPECT_TRUE(line("phase=manifest event=metadata").ends_with(
      "identity=OpenAI.Codex version=26.2.0.0 arch=x64 application_id=App executable=app\\Codex.exe "
      "target_family=none min_os_version=none dependencies=1"));
  EXPECT_TRUE(line("phase=manifest event=dependency").ends_with(
      "name=Microsoft.VCLibs min_version=none arch=x64"));
  EXPECT_TRUE(lines("phase=portable_route").empty());  // no marker, no line
}

TEST_F(CodexWorkflowTest, ExistingProvisionedGoesStraightToTheStaticCheck) {
  // An existing provisioned package skips the stability wait and probe before the static check;
  // NotRegistered from that check leads to the add, and here health runs without transient
  // allowance.
  steps_.provisioning = ProvisioningSucceeded{.existing_provisioned = true};
  steps_.static_check = NotRegistered{};
  steps_.stability = {false};
  ASSERT_TRUE(run());
  EXPECT_EQ(steps_.calls, (Calls{"parse_manifest", "capability", "preflight", "provision", "static",
                                 "add", "stability", "health_static"}));
}

TEST_F(CodexWorkflowTest, MsixSuccessDeactivatesThePortableMarker) {
  const std::string root = *platform::env::get("LOCALAPPDATA") + "\\Programs\\Codex";
  std::filesystem::create_directories(machine_.host(root));
  // A marker and exe from an earlier portable install under LOCALAPPDATA; an MSIX success must
  // remove only the marker and log one deactivated line.
  std::ofstream(machine_.host(root + "\\.corvanta-portable")) << "26.1.0.0";
  std::ofstream(machine_.host(root + "\\Codex.exe")) << "old";
  ASSERT_TRUE(run());
  EXPECT_FALSE(std::filesystem::exists(machine_.host(root) / ".corvanta-portable"));
  EXPECT_TRUE(std::filesystem::exists(machine_.host(root) / "Codex.exe"));
  EXPECT_TRUE(line("phase=portable_route event=deactivated").ends_with(
      "marker=" + root + "\\.corvanta-portable"));
}

TEST_F(CodexWorkflowTest, ProvisioningOutcomes) {
  struct Case {
    ProvisioningOutcome outcome;
    std::deque<RegistrationCheck> probes;
    std::string expected_line;
    std::optional<std::string> portable_source;
    std::optional<std::string> error_code;
  };
  // A failed provisioning goes straight to portable; one that exits without a result is probed,
  // going portable when the probe fails or finds nothing, but continuing on MSIX when registered.
  // An ambiguous one continues when registered and otherwise fails with a retryable
  // CODEX_PROVISIONING_AMBIGUOUS error.
  const Case cases[] = {
      {ProvisioningFailed{"UAC authorization was cancelled (OS_ERROR_1223)"}, {},
       "phase=routing event=fallback elapsed_ms=0 detail=from=provisioning to=portable "
       "reason=UAC authorization was cancelled (OS_ERROR_1223)",
       "provisioning", std::nullopt},
      {ProvisioningExitedWithoutResult{"no result"}, {NotRegistered{}},
       "detail=from=provisioning to=portable reason=exited_without_result detail=no result; "
       "post_probe=current user package is not registered",
       "provisioning_exited_without_result", std::nullopt},
      {ProvisioningExitedWithoutResult{"no result"}, {RegistrationFailed{"activate PackageManager: x"}},
       "post_probe=activate PackageManager: x", "provisioning_exited_without_result", std::nullopt},
      {ProvisioningExitedWithoutResult{"no result"}, {Registered{"26.2.0.0"}, Registered{"26.2.0.0"}},
       "event=exited_without_result_but_registered elapsed_ms=0 detail=reason=no result "
       "registered_version=26.2.0.0 action=continue",
       std::nullopt, std::nullopt},
      {ProvisioningAmbiguous{"timed out"}, {Registered{"26.2.0.0"}, Registered{"26.2.0.0"}},
       "event=ambiguous_but_registered", std::nullopt, std::nullopt},
      {ProvisioningAmbiguous{"timed out"}, {NotRegistered{}},
       "code=CODEX_PROVISIONING_AMBIGUOUS retryable=true reason=timed out; post_probe=current user "
       "package is not registered",
       std::nullopt, "CODEX_PROVISIONING_AMBIGUOUS"},
  };
  for (const Case& c : cases) {
    knt::test::LogCapture log;
    ScriptedSteps steps;
    steps.provisioning = c.outcome;
    // The cases that continue on MSIX give two Registered answers; the second serves a later probe
    // call, which would otherwise fall back to NotRegistered.
    steps.probes = c.probes;
    auto result = install_codex_with(kPackage, trace_, steps);
    EXPECT_NE(log.text().find(c.expected_line), std::string::npos)
        << c.expected_line << "\n" << log.text();
    // Compares the portable source, or nullopt when no portable install was requested.
    EXPECT_EQ(steps.portable_request ? std::optional(steps.portable_request->source) : std::nullopt,
              c.portable_source);
    if (c.error_code) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, *c.error_code);
      EXPECT_EQ(result.error().kind, AiToolsErrorKind::MsixInstallerFailed);
      EXPECT_EQ(result.error().technical_detail, *c.error_code);
    } else {
      EXPECT_TRUE(result);
    }
  }
}

TEST_F(CodexWorkflowTest, FailedAddAndFailedHealthFallBackToPortable) {
  // The probe finds nothing, so the add runs and its failure, with its detail, becomes the
  // portable trigger.
  steps_.probes = {NotRegistered{}};
  steps_.add_result = common::unexpected(
      AiToolsError::make("MSIX_INSTALLER_FAILED", AiToolsErrorKind::MsixInstallerFailed, true)
          .with_detail("HRESULT_0x80073CF3"));
  ASSERT_TRUE(run());
  ASSERT_TRUE(steps_.portable_request);
  EXPECT_EQ(steps_.portable_request->source, "msix_installer");
  EXPECT_TRUE(steps_.portable_request->trigger.starts_with(
      "code=MSIX_INSTALLER_FAILED source_code=HRESULT_0x80073CF3 retryable=true message="));
  EXPECT_EQ(stages(), "S\t2\t0\nS\t3\t0\n");  // the portable route writes stage 4 itself

  ScriptedSteps unhealthy;
  // A health failure also falls back, with the health error text as the trigger.
  unhealthy.health = common::unexpected(std::string("Disabled=true"));
  knt::test::LogCapture log;
  ASSERT_TRUE(install_codex_with(kPackage, trace_, unhealthy));
  EXPECT_EQ(unhealthy.portable_request->source, "health");
  EXPECT_EQ(unhealthy.portable_request->trigger, "Disabled=true");
  EXPECT_NE(log.text().find("from=msix to=portable source=health reason=health_check_failed "
                            "detail=Disabled=true"),
            std::string::npos);
}

TEST_F(CodexWorkflowTest, InvalidPackagesEndWithPackageInvalid) {
  struct Case {
    std::function<void(const std::filesystem::path&)> write;
    std::string reason_part;
  };
  // Broken packages: not a ZIP, no file, no root manifest, a manifest one byte over 4 MiB, a byte
  // that is not valid UTF-8, and a wrong identity; each must give a non-retryable
  // CODEX_PACKAGE_INVALID.
  const Case cases[] = {
      {[](const std::filesystem::path& p) { std::ofstream(p) << "not a zip"; }, "open MSIX container: "},
      {[](const std::filesystem::path& p) { std::filesystem::remove(p); }, "open MSIX: "},
      {[](const std::filesystem::path& p) { knt::test::write_zip_entries(p, {{.name = "app/Codex.exe", .data = "x"}}); },
       "read root AppxManifest.xml: "},
      {[](const std::filesystem::path& p) {
         // 4194305 is 4 MiB plus one byte, just over the limit.
         knt::test::write_zip_entries(p, {{.name = "AppxManifest.xml", .data = std::string(4194305, ' ')}});
       },
       "AppxManifest.xml is too large: 4194305 bytes"},
      {[](const std::filesystem::path& p) {
         knt::test::write_zip_entries(p, {{.name = "AppxManifest.xml", .data = "<Package \xff/>"}});
       },
       "decode AppxManifest.xml as UTF-8: "},
      {[](const std::filesystem::path& p) {
         knt::test::write_codex_package(p, knt::test::codex_manifest("app\\Codex.exe", "1.0.0.0", "OpenAI.CodexBeta"));
       },
       "package identity mismatch expected=OpenAI.Codex actual=OpenAI.CodexBeta"},
  };
  for (const Case& c : cases) {
    // Each case replaces the package file in place, so no case depends on the one before.
    c.write(machine_.host(kPackage));
    knt::test::LogCapture log;
    ScriptedSteps steps;
    auto result = install_codex_with(kPackage, trace_, steps);
    ASSERT_FALSE(result) << c.reason_part;
    EXPECT_EQ(result.error().code, "CODEX_PACKAGE_INVALID");
    EXPECT_FALSE(result.error().retryable);
    EXPECT_NE(log.text().find("code=CODEX_PACKAGE_INVALID retryable=false reason=" + c.reason_part),
              std::string::npos)
        << log.text();
    // Package errors stop the run before the capability probe is called.
    EXPECT_TRUE(std::find(steps.calls.begin(), steps.calls.end(), "capability") == steps.calls.end());
  }
  // Exactly 4 MiB passes; the identity compares without case.
  const std::string head = "<Package Name=\"openai.codex\"/>";
  // Padding by head.size() makes the manifest exactly 4194304 bytes, the largest size that passes.
  knt::test::write_zip_entries(machine_.host(kPackage),
                       {{.name = "AppxManifest.xml", .data = head + std::string(4194304 - head.size(), ' ')}});
  EXPECT_TRUE(run());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
