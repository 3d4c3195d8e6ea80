// InstalledToolInfo: the inventory's answer for one tool. The workflow reads only `installed`.
#pragma once

#include <optional>
#include <string>

#include "ai_tools/tool_catalog.h"

namespace lumivane_lib::ai_tools {

struct InstalledToolInfo {
  AiToolId tool = AiToolId::ChatGptCodex;
  bool installed = false;
  // Absent when the tool is not installed.
  std::optional<std::string> install_root{};
  std::optional<std::string> version{};
  std::optional<std::string> launcher{};
};

}  // namespace lumivane_lib::ai_tools
