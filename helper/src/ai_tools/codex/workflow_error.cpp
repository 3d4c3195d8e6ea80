/*
 * Writes the workflow failure, with its code, retry flag and reason, to the trace, then builds the
 * matching AiToolsError. The reason stays in the trace; the error's detail repeats the code.
 */
#include "ai_tools/codex/workflow_error.h"

#include <fmt/format.h>

namespace lumivane_lib::ai_tools::codex {

AiToolsError workflow_error(const trace::CodexInstallTrace& trace, std::string_view code,
                            AiToolsErrorKind kind, bool retryable, std::string_view reason) {
  trace::error(trace, "workflow", "failed",
               fmt::format("code={} retryable={} reason={}", code, retryable, reason));
  return AiToolsError::make(code, kind, retryable).with_detail(std::string(code));
}

}  // namespace lumivane_lib::ai_tools::codex
