// The log of the configuration request.
#pragma once

#include <spdlog/logger.h>

#include <string_view>

namespace lumivane_lib::ai_tools::config {

inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::config";

spdlog::logger& log();

}  // namespace lumivane_lib::ai_tools::config
