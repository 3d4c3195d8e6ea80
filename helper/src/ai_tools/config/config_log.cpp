/*
 * Gives all config code one shared logger, found under kLogTarget.
 */
#include "ai_tools/config/config_log.h"

#include "logging/logger.h"

namespace lumivane_lib::ai_tools::config {

spdlog::logger& log() { return logging::logger(kLogTarget); }

}  // namespace lumivane_lib::ai_tools::config
