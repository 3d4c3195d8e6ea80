// How the Codex health checks judge a registered package's status issues ("Disabled=true", ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_tools/codex/preflight/versions.h"

namespace lumivane_lib::ai_tools::codex::health {

inline constexpr std::string_view kIdentity = "OpenAI.Codex";

// Version texts are read as the preflight reads them.
using preflight::parse_version;

// "DeploymentInProgress=true" and "Servicing=true": states that clear by themselves.
bool is_transient_status_issue(std::string_view issue);

// The issues other than "VerifyIsOK=false" and, with allow_transient, other than the transient
// ones, in the order given.
std::vector<std::string> blocking_status_issues(const std::vector<std::string>& issues,
                                                bool allow_transient);

}  // namespace lumivane_lib::ai_tools::codex::health
