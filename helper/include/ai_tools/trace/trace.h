// The Codex install trace: one-line records "ai_tools codex_install operation_id={} phase={}
// event={} elapsed_ms={} detail={}" in the helper's log (target
// lumivane_lib::ai_tools::codex::trace), so one installation can be followed from the log alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lumivane_lib::ai_tools::trace {

// One per Codex installation, passed by reference into every Codex operation; used by one thread
// at a time.
struct CodexInstallTrace {
  std::string operation_id;  // already sanitised
  std::chrono::steady_clock::time_point started;

  // A trace for the operation id (sanitised here), started now by the platform clock.
  static CodexInstallTrace start(std::string_view operation_id);
};

// The first 1,500 characters (Unicode scalar values) followed by "...[truncated]" when the text is
// longer; shorter texts unchanged. Control characters are left for logging::sanitize_field.
std::string truncate_detail(std::string_view text);


inline constexpr std::string_view kLogTarget = "lumivane_lib::ai_tools::codex::trace";
// One trace line at the level; nothing at all (no clock read, no formatting) when the log does
// not admit the level. Phase and event are constant words, written as they are.
void info(const CodexInstallTrace& trace, std::string_view phase, std::string_view event,
          std::string_view detail);
void warn(const CodexInstallTrace& trace, std::string_view phase, std::string_view event,
          std::string_view detail);
void error(const CodexInstallTrace& trace, std::string_view phase, std::string_view event,
           std::string_view detail);

// The one Warn line with fixed words: a Codex process runs from the install root.
void warn_process_blocked(const CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::trace
