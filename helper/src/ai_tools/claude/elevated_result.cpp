// Reading the elevated step's result back and turning a failed step into the route's error.
#include <fmt/format.h>

#include "ai_tools/claude/claude.h"
#include "logging/logger.h"
#include "platform/file_ops.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

spdlog::logger& log() { return logging::logger(kLogTarget); }

// Both a read failure and a decode failure become text naming the file, for the log.
common::Expected<ElevatedClaudeInstallResult, std::string> load_result(const std::string& path) {
  auto text = platform::file_ops::read_file(path);
  if (!text) return common::unexpected(fmt::format("read {} failed: {}", path, text.error().message));
  auto result = decode_result(*text);
  if (!result) return common::unexpected(fmt::format("parse {} failed: {}", path, result.error()));
  return result;
}

}  // namespace

AiToolsErrorKind kind_for_claude_error(std::string_view message_key, std::string_view code) {
  // Only this exact key and code pair maps to ClaudeResultFileMissing; the same code under another
  // key falls through.
  if (message_key == kClaudeResultFileMissingKey && code == codes::kClaudeResultFileMissing) {
    return AiToolsErrorKind::ClaudeResultFileMissing;
  }
  // Any key other than the elevated-result key maps to the generic ClaudeInstallFailed, whatever
  // its code.
  if (message_key != kClaudeElevatedResultKey) return AiToolsErrorKind::ClaudeInstallFailed;
  if (code == codes::kInvalidSourceDir) return AiToolsErrorKind::ClaudeInvalidSourceDir;
  if (code == codes::kClaudeMsixInstallFailed) return AiToolsErrorKind::ClaudeMsixInstallFailed;
  if (code == codes::kGitInstallFailed) return AiToolsErrorKind::ClaudeGitInstallFailed;
  // Unrecognized codes from the elevated step also map to the generic ClaudeInstallFailed.
  return AiToolsErrorKind::ClaudeInstallFailed;
}

common::Expected<ElevatedClaudeInstallResult, AiToolsError> read_elevated_result(
    const std::string& result_file, std::string_view context) {
  auto result = load_result(result_file);
  if (!result) {
    // An unreadable file and a malformed file alike are reported as a missing result file; the
    // detail appears only in this log line.
    log().error("ai_tools claude_result_file_missing context={} path={} error={}", context,
                result_file, result.error());
    return common::unexpected(AiToolsError::with_key(
        codes::kClaudeResultFileMissing, kClaudeResultFileMissingKey,
        kind_for_claude_error(kClaudeResultFileMissingKey, codes::kClaudeResultFileMissing), false));
  }
  log().info("ai_tools claude_elevated_result_loaded context={} success={} reboot_required={} "
             "msix_installed={} git_installed={} vmp_enabled_before={} vmp_enabled_after={}",
             context, result->success, result->reboot_required, result->msix_installed,
             result->git_installed, result->vmp_enabled_before, result->vmp_enabled_after);
  if (result->success) return std::move(result).value();
  // A failed result without an error code is reported as kClaudeInstallFailed.
  const std::string code = result->error_code.value_or(std::string(codes::kClaudeInstallFailed));
  // Why the step failed goes to the log: the route's error carries its code alone.
  log().error("ai_tools claude_elevated_step_failed context={} code={} error={}", context, code,
              result->error_message.value_or("(none)"));
  return common::unexpected(AiToolsError::with_key(
      code, kClaudeElevatedResultKey, kind_for_claude_error(kClaudeElevatedResultKey, code), false));
}

common::Expected<ElevatedClaudeInstallResult, AiToolsError> install_claude_desktop(
    const ClaudeInstallRequest& request, std::string_view context) {
  (void)run_elevated_task(request);
  return read_elevated_result(request.result_file, context);
}

}  // namespace lumivane_lib::ai_tools::claude
