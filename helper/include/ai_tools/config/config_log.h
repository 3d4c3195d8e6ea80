// The log of the configuration request: its lines are the workflow's, under the workflow's target.
#pragma once

#include <spdlog/logger.h>

#include <string_view>

namespace lumivane_lib::ai_tools::config {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::ai_tool_helper";

spdlog::logger& log();

}  // namespace lumivane_lib::ai_tools::config
