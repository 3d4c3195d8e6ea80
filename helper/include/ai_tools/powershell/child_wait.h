// Waiting for a child with a deadline and ending a child with its whole process tree, as the
// PowerShell runner and the elevated provisioning need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace lumivane_lib::ai_tools::powershell {

// The result of waiting for a child with a deadline.
struct ChildWaitOutcome {
  enum class Kind { Output, Wait, Timeout };
  Kind kind = Kind::Timeout;
  uint32_t exit_code = 0;  // Output: the process's 32-bit exit code
  std::string error{};     // Wait: the operating system's error text

  // The variant's name; Wait adds the error in double quotes inside parentheses.
  std::string debug_text() const;
};

// What the child printed, read while it ran so that a chatty child never fills its pipes.
struct CapturedOutput {
  std::string out{};
  std::string err{};
  bool ended = false;        // both pipes reached their end
  std::string read_error{};  // the first failed read, if any
  std::optional<platform::process::OutputPipe> read_error_pipe{};  // and its pipe
};

// The failed read as the runner words it: "read stderr: {}" when standard error's read failed,
// else "read stdout: {}".
std::string output_read_detail(std::optional<platform::process::OutputPipe> pipe,
                               std::string_view error);

// Polls the child every 50 ms of the platform clock until it ends (Output) or the whole seconds
// since the call reach `timeout_seconds` (Timeout); a failed wait is Wait. When `capture` is
// given, the child's output pipes are drained on every poll.
ChildWaitOutcome wait_child(platform::process::Child& process, uint64_t timeout_seconds,
                            CapturedOutput* capture = nullptr);

// Ends the child and its descendants: taskkill /PID n /T /F (waited for 2 seconds), the child
// itself when taskkill did not succeed, then a final 2-second wait. Returns the three details
// joined by single spaces.
std::string kill_process_tree(platform::process::Child& process);

// Some(n) or None, as the trace details write optional numbers.
std::string optional_code(const ChildWaitOutcome& outcome);

}  // namespace lumivane_lib::ai_tools::powershell
