/*
 * Wraps file moves and folder removals in a retry loop. The loop sleeps through a fixed schedule
 * of delays while the operating system reports one of three retryable codes, and traces each wait.
 * move_with_retry adds the source and destination to the error text and keeps the code, so callers
 * can test it with source_gone; rename_with_retry and remove_dir_with_retry reduce the failure to
 * text. cleanup_temporary_directory sits on top: it skips folders it cannot see and traces the
 * start, the end or the failure.
 */
#include "ai_tools/codex/portable/retry.h"

#include <functional>

#include <fmt/format.h>

#include "common/shared_folder.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file_ops.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

// Only these three raw codes get another attempt; any other failure, including code zero, ends the
// loop at once.
bool is_retryable(uint32_t code) { return code == 5 || code == 32 || code == 33; }

struct Failure {
  std::string text;  // "{operation}: {message} raw_os_error={}" without the path part
  uint32_t code = 0;
};

// Runs the operation until it succeeds, fails with another error or the schedule runs out.
common::Expected<void, Failure> with_retry(const std::function<platform::Status()>& attempt,
                                           std::string_view operation,
                                           const trace::CodexInstallTrace& trace) {
  // tried counts the failed attempts so far, so the loop makes at most kRetryDelays.size() + 1
  // attempts: with three delays, failures at tried 0, 1 and 2 each sleep and retry, and the fourth
  // failure returns.
  for (size_t tried = 0;; ++tried) {
    const platform::Status status = attempt();
    if (status) return {};
    const uint32_t code = status.code();
    if (!is_retryable(code) || tried >= kRetryDelays.size()) {
      return common::unexpected(Failure{
          fmt::format("{}: {} raw_os_error={}", operation, status.error().message,
                      optional_os_error(code)),
          code});
    }
    const auto delay = kRetryDelays[tried];
    // The logged attempt number is one-based, so the first warning says attempt=1 for the failure
    // that triggered the first delay.
    trace::warn(trace, "portable_filesystem", "retry",
                fmt::format("operation={} attempt={} raw_os_error={} delay_ms={}", operation,
                            tried + 1, optional_os_error(code), delay.count()));
    platform::clock().sleep_for(delay);
  }
}

}  // namespace

// Renders zero as None and any other code as Some(n), the form used in the raw_os_error fields
// above.
std::string optional_os_error(uint32_t code) {
  return code == 0 ? std::string("None") : fmt::format("Some({})", code);
}

common::Expected<void, RenameFailure> move_with_retry(std::string_view source,
                                                      std::string_view destination,
                                                      std::string_view operation,
                                                      const trace::CodexInstallTrace& trace) {
  auto moved = with_retry(
      [&] { return platform::file_ops::move_file(source, destination); }, operation, trace);
  if (!moved) {
    return common::unexpected(RenameFailure{
        fmt::format("{}; source={} destination={}", moved.error().text, source, destination),
        moved.error().code});
  }
  return {};
}

// True only for the file-not-found and path-not-found codes, so a caller can tell a vanished
// source from other move failures.
bool source_gone(const RenameFailure& failure) {
  return failure.code == platform::win32::kFileNotFound ||
         failure.code == platform::win32::kPathNotFound;
}

common::Expected<void, std::string> rename_with_retry(std::string_view source,
                                                      std::string_view destination,
                                                      std::string_view operation,
                                                      const trace::CodexInstallTrace& trace) {
  auto moved = move_with_retry(source, destination, operation, trace);
  if (!moved) return common::unexpected(std::move(moved.error().text));
  return {};
}

common::Expected<void, std::string> remove_dir_with_retry(std::string_view folder,
                                                          std::string_view operation,
                                                          const trace::CodexInstallTrace& trace) {
  // A folder already gone (another run removed it, or it never stood) is removed.
  auto removed = with_retry([&] { return common::remove_shared_tree(folder); }, operation, trace);
  if (!removed) {
    return common::unexpected(fmt::format("{}; path={}", removed.error().text, folder));
  }
  return {};
}

void cleanup_temporary_directory(std::string_view folder, std::string_view reason,
                                 const trace::CodexInstallTrace& trace) {
  auto exists = platform::file_ops::exists(folder);
  // A failed existence check is treated like absence: nothing is removed and nothing is traced.
  if (!exists || !*exists) return;
  const std::string where = fmt::format("path={} reason={}", folder, reason);
  trace::info(trace, "portable_cleanup", "started", where);
  auto removed = remove_dir_with_retry(folder, "clean portable temporary directory", trace);
  if (removed) {
    trace::info(trace, "portable_cleanup", "completed", where);
  } else {
    trace::warn(trace, "portable_cleanup", "failed",
                fmt::format("{} detail={}", where, removed.error()));
  }
}

}  // namespace lumivane_lib::ai_tools::codex::portable
