/*
 * Provides structured logging for one MSIX install, plus helpers that build StepFailure values. A
 * trace is started once per operation with a sanitized id and a steady-clock start time, and every
 * line reports the milliseconds elapsed since then. A StepFailure pairs an AiToolsError with
 * free-text detail, and only the failed line prints that detail.
 */
#include "ai_tools/installer/msix/install_trace.h"

#include <fmt/format.h>

#include "ai_tools/trace/trace.h"
#include "logging/field.h"
#include "logging/logger.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::installer::msix {
namespace {

spdlog::logger& log() {
  // The logger reference is looked up once and cached in a function-local static.
  static spdlog::logger& logger = logging::logger(kLogTarget);
  return logger;
}

}  // namespace

MsixInstallTrace MsixInstallTrace::start(std::string_view operation_id) {
  return {.operation_id = logging::sanitize_field(operation_id),
          .started = platform::clock().steady_now()};
}

long long MsixInstallTrace::elapsed_ms() const {
  // Uses the steady clock, so changes to the wall clock cannot make the value jump or go negative.
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().steady_now() - started)
      .count();
}

void MsixInstallTrace::line(spdlog::level::level_enum level, std::string_view phase,
                            std::string_view event, std::string_view detail) const {
  // Skips formatting and the clock read when the level is disabled.
  if (!log().should_log(level)) return;
  // The tool id is fixed in the format text, and only detail is sanitized; phase and event are
  // written as given.
  log().log(level,
            "ai_tools msix_install operation_id={} tool_id=ChatGptCodex phase={} event={} "
            "elapsed_ms={} detail={}",
            operation_id, phase, event, elapsed_ms(), logging::sanitize_field(detail));
}

void MsixInstallTrace::failed(const StepFailure& failure) const {
  // Logs at error level unconditionally, and an absent technical detail prints as none.
  log().error(
      "ai_tools msix_install operation_id={} tool_id=ChatGptCodex phase=workflow event=failed "
      "elapsed_ms={} code={} retryable={} source_code={} detail={}",
      operation_id, elapsed_ms(), failure.error.code, failure.error.retryable,
      failure.error.technical_detail.value_or("none"), logging::sanitize_field(failure.detail));
}

StepFailure failure(std::string_view code, AiToolsErrorKind kind, bool retryable,
                    std::optional<std::string> source, std::string detail) {
  AiToolsError error = AiToolsError::make(code, kind, retryable);
  error.technical_detail = std::move(source);
  return {std::move(error), std::move(detail)};
}

std::string hresult_text(uint32_t hresult) { return fmt::format("0x{:08X}", hresult); }

StepFailure step_error(std::string_view step, std::string_view code, AiToolsErrorKind kind,
                       bool retryable, const platform::Error& platform_error) {
  // The platform code appears twice: as HRESULT_ in the error's technical detail and as hresult in
  // the detail text. For example, code 5 gives HRESULT_0x00000005 and hresult=0x00000005.
  return failure(code, kind, retryable, fmt::format("HRESULT_0x{:08X}", platform_error.code),
                 fmt::format("phase={} hresult={} message={}", step, hresult_text(platform_error.code),
                             platform_error.message));
}

}  // namespace lumivane_lib::ai_tools::installer::msix
