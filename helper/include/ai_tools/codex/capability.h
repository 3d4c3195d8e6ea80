// The MSIX capability probe: what Windows PowerShell reports about MSIX deployment on this
// machine (cmdlets, services, sideloading policy, App Installer, package manager) turned into a
// route recommendation. Advisory: a probe that cannot run only changes the route's source word.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_tools/codex/route.h"
#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex {

struct CapabilityAdvice {
  RouteAdvice advice;
  bool app_installer_installed = false;
};

// The report object in the script's output: the whole text when it parses as JSON, else the
// first non-empty line that starts with "{", ends with "}" and parses.
common::Expected<nlohmann::json, std::string> find_capability_report(std::string_view output);

// Writes the check lines (phase capability) and collects the blockers: PreferMsix with "MSIX
// deployment has no explicit blocker; AppXSvc={}, policy={}", or Portable with the blockers
// joined by "; ".
CapabilityAdvice judge_capability_report(const nlohmann::json& report,
                                         const trace::CodexInstallTrace& trace);

// Runs the capability script through Windows PowerShell (45 seconds, phase capability) and judges
// its report; the failure text of a probe that could not run or printed no report.
common::Expected<CapabilityAdvice, std::string> run_capability_probe(const trace::CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::codex
