// The errors that end a Codex installation, each announced by one Error trace line.
#pragma once

#include <string_view>

#include "ai_tools/trace/trace.h"
#include "ai_tools/error.h"

namespace lumivane_lib::ai_tools::codex {

// Writes "code={} retryable={} reason={}" (phase workflow, event failed, Error) and returns the
// error of that code, kind and flag, whose detail holds a copy of the code text. The reason goes
// only to the trace line.
AiToolsError workflow_error(const trace::CodexInstallTrace& trace, std::string_view code,
                            AiToolsErrorKind kind, bool retryable, std::string_view reason);

}  // namespace lumivane_lib::ai_tools::codex
