// MSIX package status: the status properties of a registered package that signal a problem, as
// short texts ("VerifyIsOK=false", "Disabled=true", ...) in a fixed order, and the inventory's
// benign test.
#pragma once

#include <string>
#include <vector>

#include "ai_tools/tool_catalog.h"
#include "common/expected.h"
#include "platform/packages.h"

namespace lumivane_lib::ai_tools::inventory::msix {

// The issues of the package's status; "read package status: {}" when Status cannot be read.
common::Expected<std::vector<std::string>, std::string> package_status_issues(
    const platform::packages::Package& package, bool include_verify);
// The issues of a status; a property whose read fails is passed over. Never fails.
std::vector<std::string> collect_status_issues(const platform::packages::PackageStatus& status,
                                               bool include_verify);
// Empty lists are benign; for ChatGptCodex also a list of only "VerifyIsOK=false".
bool issues_are_benign(AiToolId tool, const std::vector<std::string>& issues);

}  // namespace lumivane_lib::ai_tools::inventory::msix
