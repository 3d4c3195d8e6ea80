// The helper's log on standard error: one spdlog logger per target (the module path of the code
// that writes), all writing through one sink with the helper's line format and one filter.
//
// Environment:
//   CORVANTA_HELPER_LOG        filter directives, such as "debug" or
//                              "info,lumivane_lib::download=debug" (unset: "info")
//   CORVANTA_HELPER_LOG_STYLE  "always" or "never" colours the level; anything else colours it
//                              only when standard error is a terminal
#pragma once

#include <optional>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "logging/filter.h"

namespace lumivane_lib::logging {

inline constexpr const char* kFilterVariable = "CORVANTA_HELPER_LOG";
inline constexpr const char* kStyleVariable = "CORVANTA_HELPER_LOG_STYLE";

enum class ColorMode { Automatic, Always, Never };

// "always" and "never" (any letter case) choose those modes; anything else, or nothing, is
// automatic.
ColorMode parse_color_mode(std::optional<std::string_view> text);

struct LogConfig {
  Filter filter;
  ColorMode color = ColorMode::Automatic;
  // Where formatted lines go; empty means standard error with `color`. The sink gets the
  // helper's line formatter.
  spdlog::sink_ptr sink;
};

// Installs the process log. Returns false and changes nothing when a log is installed already:
// the helper installs it once, at start-up.
bool install(LogConfig config);
// install() with the filter and colour mode of the two environment variables.
bool install_from_environment();
// Drops the installed log so that a later install() takes effect (tests and tools); until then
// records go to standard error at the default filter.
void uninstall();

// The logger of a target, created on first use and kept for the life of the process, so a
// reference may be cached. Its level follows the installed filter.
spdlog::logger& logger(std::string_view target);

}  // namespace lumivane_lib::logging
