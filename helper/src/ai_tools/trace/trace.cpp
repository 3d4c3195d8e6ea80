/*
 * Writes structured log lines for one Codex install operation to a dedicated logger.
 * CodexInstallTrace::start captures a sanitised operation id and a steady-clock start time. info,
 * warn and error then go through one writer that stamps each line with that id, the phase, the
 * event, the milliseconds since start and a sanitised detail. truncate_detail lets callers shorten
 * long detail text before logging it.
 */
#include "ai_tools/trace/trace.h"

#include <algorithm>

#include "common/unicode.h"
#include "logging/field.h"
#include "logging/logger.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::trace {
namespace {

constexpr std::string_view kTruncatedSuffix = "...[truncated]";
constexpr size_t kDetailLimit = 1500;

// The logger is looked up once, on the first call, and the same reference is reused afterwards.
spdlog::logger& trace_log() {
  static spdlog::logger& log = logging::logger(trace::kLogTarget);
  return log;
}

void write(spdlog::level::level_enum level, const CodexInstallTrace& trace,
           std::string_view phase, std::string_view event, std::string_view detail) {
  spdlog::logger& log = trace_log();
  // Returning before the clock read and the sanitising keeps suppressed levels cheap; phase and
  // event go into the format unchanged.
  if (!log.should_log(level)) return;
  const auto elapsed = platform::clock().steady_now() - trace.started;
  const long long elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  log.log(level, "ai_tools codex_install operation_id={} phase={} event={} elapsed_ms={} detail={}",
          trace.operation_id, phase, event, elapsed_ms, logging::sanitize_field(detail));
}

}  // namespace

CodexInstallTrace CodexInstallTrace::start(std::string_view operation_id) {
  return CodexInstallTrace{.operation_id = logging::sanitize_field(operation_id),
                           .started = platform::clock().steady_now()};
}

// Counts Unicode scalar values, not bytes, so a character is never cut in half: a 1600-scalar text
// keeps its first 1500 scalars followed by the suffix. Shorter text is still decoded and
// re-encoded, so it comes back as UTF-8 rebuilt from the platform decoder's output.
std::string truncate_detail(std::string_view text) {
  const std::u32string scalars = common::to_scalar_values(text);
  if (scalars.size() <= kDetailLimit) return common::from_scalar_values(scalars);
  std::string cut = common::from_scalar_values(std::u32string_view(scalars).substr(0, kDetailLimit));
  cut += kTruncatedSuffix;
  return cut;
}

void info(const CodexInstallTrace& trace, std::string_view phase, std::string_view event,
          std::string_view detail) {
  write(spdlog::level::info, trace, phase, event, detail);
}

void warn(const CodexInstallTrace& trace, std::string_view phase, std::string_view event,
          std::string_view detail) {
  write(spdlog::level::warn, trace, phase, event, detail);
}

void error(const CodexInstallTrace& trace, std::string_view phase, std::string_view event,
           std::string_view detail) {
  write(spdlog::level::err, trace, phase, event, detail);
}

void warn_process_blocked(const CodexInstallTrace& trace) {
  warn(trace, "portable_process_check", "blocked", "Codex process is running from the install root");
}

}  // namespace lumivane_lib::ai_tools::trace
