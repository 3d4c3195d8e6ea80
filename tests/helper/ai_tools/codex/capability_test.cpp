/*
 * Tests the Codex capability check in two halves. find_capability_report pulls a JSON report out
 * of PowerShell output, either as the whole text or as one line of it. judge_capability_report
 * turns that report into a route recommendation with a reason, and logs one check line per item.
 * Each case starts from healthy_report, a report with no blocker, and changes only the fields
 * under test, so each expected reason shows which fields the judgment reads and how it words them.
 */
#include "ai_tools/codex/capability.h"

#include <functional>

#include <gtest/gtest.h>

#include "helper/log_capture.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

using Json = nlohmann::json;

// A report with every capability present, AppXSvc Running with Manual start and the sideload
// policy at 1. Judged unchanged, it gives PreferMsix with the reason "MSIX deployment has no
// explicit blocker; AppXSvc=Running, policy=1", the first case below.
Json healthy_report() {
  return Json{{"languageMode", "FullLanguage"},    {"addAppxPackage", true},
              {"addAppxProvisionedPackage", true}, {"appxSvcExists", true},
              {"appxSvcStatus", "Running"},        {"appxSvcStartType", "Manual"},
              {"clipSvcExists", true},             {"clipSvcStatus", "Stopped"},
              {"clipSvcStartType", "Manual"},      {"appInstallerInstalled", true},
              {"appInstallerVersion", "1.21.3482.0"}, {"allowAllTrustedApps", 1},
              {"allowAllTrustedAppsSource",
               "HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock"},
              {"msixDeploymentKnown", true},      {"msixDeploymentOk", true},
              {"msixDeploymentError", ""}};
}

// Output is tried as a whole first, then line by line. A line with leading spaces and a trailing
// CR still yields its object, while a line like "{not json}" leaves no result and gives the fixed
// error text.
TEST(CapabilityReport, FoundInTheWholeTextOrInOneLine) {
  auto whole = find_capability_report(R"({"addAppxPackage":true})");
  ASSERT_TRUE(whole);
  EXPECT_TRUE((*whole)["addAppxPackage"].get<bool>());
  auto after_warning = find_capability_report(
      "WARNING: something happened\r\n  {\"addAppxPackage\":false}  \r\n");
  ASSERT_TRUE(after_warning) << after_warning.error();
  EXPECT_FALSE((*after_warning)["addAppxPackage"].get<bool>());
  auto none = find_capability_report("WARNING\n{not json}\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "PowerShell capability output did not contain a valid JSON result");
}

// Each case edits a copy of the healthy report and expects a recommendation and its exact reason.
TEST(CapabilityReport, BlockersAndReasons) {
  struct Case {
    std::function<void(Json&)> change;
    RouteRecommendation recommendation;
    std::string reason;
  };
  // The three PreferMsix reasons differ only in the policy part. A null value and the float 0.0
  // both print as "policy=not set" and block nothing. The integer 0 in the last case, read from
  // the Policies key, is listed as a blocker.
  const Case cases[] = {
      {[](Json&) {}, RouteRecommendation::PreferMsix,
       "MSIX deployment has no explicit blocker; AppXSvc=Running, policy=1"},
      {[](Json& r) { r["allowAllTrustedApps"] = nullptr; }, RouteRecommendation::PreferMsix,
       "MSIX deployment has no explicit blocker; AppXSvc=Running, policy=not set"},
      {[](Json& r) { r["allowAllTrustedApps"] = 0.0; }, RouteRecommendation::PreferMsix,
       "MSIX deployment has no explicit blocker; AppXSvc=Running, policy=not set"},
      {[](Json& r) { r["appInstallerInstalled"] = false; }, RouteRecommendation::Portable,
       "Microsoft.DesktopAppInstaller is missing"},
      {[](Json& r) { r["appxSvcStartType"] = "disabled"; }, RouteRecommendation::Portable,
       "AppXSvc is disabled"},
      {[](Json& r) {
         // A PackageManager probe whose result is unknown is not a blocker, so the reason matches
         // the healthy one.
         r["msixDeploymentKnown"] = false;
         r["msixDeploymentOk"] = false;
         r["msixDeploymentError"] = "PackageManager probe skipped in ConstrainedLanguage";
       },
       RouteRecommendation::PreferMsix,
       "MSIX deployment has no explicit blocker; AppXSvc=Running, policy=1"},
      {[](Json& r) {
         // Several blockers at once are joined with "; " in a fixed order. A string "true" and an
         // erased field both count as unavailable.
         r["addAppxPackage"] = "true";  // only the JSON boolean true counts
         r.erase("addAppxProvisionedPackage");
         r["clipSvcExists"] = false;
         r["allowAllTrustedApps"] = 0;
         r["allowAllTrustedAppsSource"] = "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx";
         r["msixDeploymentOk"] = false;
         r["msixDeploymentError"] = "Class not registered (HRESULT=0x80040154)";
         r["appInstallerInstalled"] = false;
       },
       RouteRecommendation::Portable,
       "Add-AppxPackage is unavailable; Add-AppxProvisionedPackage is unavailable; ClipSVC is "
       "missing; AllowAllTrustedApps=0 at HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx; "
       "PackageManager activation failed: Class not registered (HRESULT=0x80040154); "
       "Microsoft.DesktopAppInstaller is missing"},
  };
  // One trace is started and shared by every case.
  const auto trace = trace::CodexInstallTrace::start("helper-1-0");
  for (const Case& c : cases) {
    Json report = healthy_report();
    c.change(report);
    const CapabilityAdvice advice = judge_capability_report(report, trace);
    // The reason is streamed as the failure message, so a wrong recommendation names its case.
    EXPECT_EQ(advice.advice.recommendation, c.recommendation) << c.reason;
    EXPECT_EQ(advice.advice.reason, c.reason);
  }
}

// Only log lines starting with "ai_tools codex_install" are collected, and each keeps its text
// after "detail=" (7 characters). The lines must come in the listed order: services, policy, App
// Installer, then PackageManager.
TEST(CapabilityReport, CheckLinesInOrder) {
  knt::test::LogCapture log;
  Json report = healthy_report();
  // A null policy with an empty source logs as "value=not_set source=" with nothing after the
  // equals sign.
  report["allowAllTrustedApps"] = nullptr;
  report["allowAllTrustedAppsSource"] = "";
  report["msixDeploymentKnown"] = false;
  report["msixDeploymentOk"] = false;
  report["msixDeploymentError"] = "PackageManager probe skipped in ConstrainedLanguage";
  // The language mode shows up in the package_manager line together with the probe's error text.
  report["languageMode"] = "ConstrainedLanguage";
  (void)judge_capability_report(report, trace::CodexInstallTrace::start("helper-1-0"));
  std::vector<std::string> details;
  for (const std::string& line : log.messages_starting("ai_tools codex_install")) {
    details.push_back(line.substr(line.find("detail=") + 7));
  }
  EXPECT_EQ(details,
            (std::vector<std::string>{
                "name=add_appx_package available=true",
                "name=add_appx_provisioned_package available=true",
                "name=appx_service exists=true status=Running start_type=Manual",
                "name=clip_service exists=true status=Stopped start_type=Manual",
                "name=sideload_policy value=not_set source=",
                "name=app_installer installed=true version=1.21.3482.0",
                "name=package_manager known=false available=false language_mode=ConstrainedLanguage "
                "error=PackageManager probe skipped in ConstrainedLanguage"}));
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
