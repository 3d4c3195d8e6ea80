// The cache code's log.
#pragma once

#include <spdlog/logger.h>

namespace lumivane_lib::ai_tools::cache {

spdlog::logger& log();

}  // namespace lumivane_lib::ai_tools::cache
