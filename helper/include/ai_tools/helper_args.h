// HelperArgs: the parsed command line of corvanta_helper, owned by main and passed to the
// workflow.
#pragma once

#include <cstdint>
#include <string>

#include "ai_tools/tool_catalog.h"

namespace lumivane_lib::ai_tools {

struct HelperArgs {
  std::string version;          // the product version, verbatim
  int64_t union_id = 1;         // values below 2 become 1
  int64_t app_id = 50;          // values of 0 or below become 50
  HelperToolKind tool = HelperToolKind::Codex;

  friend bool operator==(const HelperArgs&, const HelperArgs&) = default;
};

}  // namespace lumivane_lib::ai_tools
