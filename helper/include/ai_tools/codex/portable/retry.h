// Renames and folder removals of the portable install, retried while another process briefly
// holds the folder (errors 5, 32 and 33) on the schedule 50, 100, 200, 400, 800, 1,600 and
// 3,000 ms (at most 8 attempts, slept on the platform clock).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::portable {

inline constexpr std::array<std::chrono::milliseconds, 7> kRetryDelays{
    std::chrono::milliseconds(50),  std::chrono::milliseconds(100),
    std::chrono::milliseconds(200), std::chrono::milliseconds(400),
    std::chrono::milliseconds(800), std::chrono::milliseconds(1600),
    std::chrono::milliseconds(3000)};

// A failed rename: its text, as rename_with_retry gives it, and the last error number (0 when
// none was given).
struct RenameFailure {
  std::string text;
  uint32_t code = 0;
};

// rename_with_retry that also says which error ended it, for callers that look again at the
// place when the source was gone (2, 3).
common::Expected<void, RenameFailure> move_with_retry(std::string_view source,
                                                      std::string_view destination,
                                                      std::string_view operation,
                                                      const trace::CodexInstallTrace& trace);

// Whether a failed rename found its source gone: another run moved or removed it.
bool source_gone(const RenameFailure& failure);

// The error is "{operation}: {error} raw_os_error={Some(n)|None}; source={} destination={}".
common::Expected<void, std::string> rename_with_retry(std::string_view source,
                                                      std::string_view destination,
                                                      std::string_view operation,
                                                      const trace::CodexInstallTrace& trace);

// Removes the folder and everything in it; the error ends in "; path={}".
common::Expected<void, std::string> remove_dir_with_retry(std::string_view folder,
                                                          std::string_view operation,
                                                          const trace::CodexInstallTrace& trace);

// Removes a temporary folder when it exists, with started/completed (or a Warn failed) lines of
// phase portable_cleanup; failures never change the install's outcome.
void cleanup_temporary_directory(std::string_view folder, std::string_view reason,
                                 const trace::CodexInstallTrace& trace);

// "Some(5)" or "None".
std::string optional_os_error(uint32_t code);

}  // namespace lumivane_lib::ai_tools::codex::portable
