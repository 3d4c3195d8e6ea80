/*
 * Runs a script in non-interactive Windows PowerShell and returns its trimmed stdout, or a failure
 * message. Each step is traced under the caller's phase. run_powershell starts the child with both
 * output pipes captured and waits through wait_child, which drains the pipes. It kills the process
 * tree on a timeout or a wait error, and otherwise hands over to finished. finished reads what is
 * left in the pipes within 5 s, turns a nonzero exit code into a failure carrying stderr, and
 * replaces invalid UTF-8 before trimming.
 */
#include "ai_tools/powershell/powershell_runner.h"

#include <fmt/format.h>

#include <chrono>

#include "ai_tools/powershell/child_wait.h"
#include "ai_tools/powershell/powershell_command.h"
#include "ai_tools/powershell/system_programs.h"
#include "common/unicode.h"
#include "platform/clock.h"

namespace lumivane_lib::ai_tools::powershell {
namespace {

namespace process = platform::process;
using Failure = common::Unexpected<std::string>;

// A chatty child's last output after its end is read within this bound, so that a grandchild
// still holding the pipes cannot stall the run.
constexpr std::chrono::milliseconds kOutputDrainLimit{5000};

// Holds references to the trace and the phase and records the start time, so every event shares
// them and elapsed_ms measures from construction; the trace and phase must outlive the Run.
class Run {
 public:
  Run(const trace::CodexInstallTrace& trace, std::string_view phase)
      : trace_(trace), phase_(phase), start_(platform::clock().steady_now()) {}

  uint64_t elapsed_ms() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     platform::clock().steady_now() - start_)
                                     .count());
  }
  void info(std::string_view event, std::string_view detail) const {
    trace::info(trace_, phase_, event, detail);
  }
  void warn(std::string_view event, std::string_view detail) const {
    trace::warn(trace_, phase_, event, detail);
  }
  void error(std::string_view event, std::string_view detail) const {
    trace::error(trace_, phase_, event, detail);
  }

 private:
  const trace::CodexInstallTrace& trace_;
  std::string_view phase_;
  std::chrono::steady_clock::time_point start_;
};

std::string replace_invalid_utf8(std::string_view bytes) {
  return common::from_scalar_values(common::to_scalar_values(bytes));
}

// The output that is still in the pipes once the child has ended; the failed read's detail, or
// nothing.
std::string finish_reading(process::Child& child, CapturedOutput& captured) {
  // A read error recorded while waiting is reported before any further read is tried.
  if (!captured.read_error.empty()) {
    return output_read_detail(captured.read_error_pipe, captured.read_error);
  }
  // ended means the pipes already reported their end while waiting, so nothing remains to read.
  if (captured.ended) return {};
  auto rest = child.collect_output(&captured.out, &captured.err, kOutputDrainLimit);
  return rest ? std::string() : output_read_detail(child.failed_pipe(), rest.error().message);
}

common::Expected<std::string, std::string> finished(const Run& run, process::Child& child,
                                                    CapturedOutput& captured, uint32_t exit_code) {
  // A failed output read takes priority over the exit code, so a run with unread output is never
  // reported as a success.
  if (const std::string detail = finish_reading(child, captured); !detail.empty()) {
    run.error("powershell_output_read_failed", fmt::format("pid={} detail={}", child.pid(), detail));
    return Failure{fmt::format("read Windows PowerShell output: {}", detail)};
  }
  if (exit_code != 0) {
    // stderr is converted and trimmed both for the trace and for the returned message.
    const std::string err = common::trim_white_space(replace_invalid_utf8(captured.err));
    run.error("powershell_failed", fmt::format("duration_ms={} exit_code=Some({}) stderr={}",
                                               run.elapsed_ms(), exit_code, err));
    return Failure{fmt::format("Windows PowerShell exited with {}: {}", exit_status_text(exit_code), err)};
  }
  run.info("powershell_completed",
           fmt::format("duration_ms={} exit_code=Some({}) stdout_bytes={} stderr_bytes={}",
                       run.elapsed_ms(), exit_code, captured.out.size(), captured.err.size()));
  return common::trim_white_space(replace_invalid_utf8(captured.out));
}

}  // namespace

// Codes with the top bit set print in hex, so 3221225477 becomes "exit code: 0xc0000005"; all
// others print in decimal.
std::string exit_status_text(uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

common::Expected<std::string, std::string> run_powershell(std::string_view script,
                                                           uint64_t timeout_seconds,
                                                           const trace::CodexInstallTrace& trace,
                                                           std::string_view phase) {
  const Run run(trace, phase);
  const std::string executable = powershell_executable();
  // The millisecond value is used only in logs and messages, while wait_child works in whole
  // seconds.
  const uint64_t timeout_ms = timeout_seconds * 1000;
  run.info("powershell_started", fmt::format("window=hidden script=redacted executable={} timeout_ms={}",
                                             executable, timeout_ms));
  auto child = process::start(
      {.application = executable,
       .command_line = process::join_command_line({executable, "-NoProfile", "-NonInteractive",
                                                   "-EncodedCommand",
                                                   encode_powershell_command(script)}),
       .std_out = process::Stdio::Pipe,
       .std_err = process::Stdio::Pipe});
  if (!child) {
    const std::string text = fmt::format("start Windows PowerShell: {}", child.error().message);
    run.error("powershell_start_failed", text);
    return Failure{text};
  }
  run.info("powershell_spawned", fmt::format("pid={} executable={}", child->pid(), executable));

  CapturedOutput captured;
  // Passing captured lets the pipes drain during the wait, so a child that writes a lot cannot
  // block on a full pipe.
  const ChildWaitOutcome outcome = wait_child(*child, timeout_seconds, &captured);
  switch (outcome.kind) {
    // On a timeout, any captured output is discarded and only the timeout is reported.
    case ChildWaitOutcome::Kind::Timeout: {
      run.warn("powershell_timeout", fmt::format("pid={} elapsed_ms={} timeout_ms={}", child->pid(),
                                                 run.elapsed_ms(), timeout_ms));
      const std::string kill = kill_process_tree(*child);
      run.warn("powershell_terminated", fmt::format("pid={} {}", child->pid(), kill));
      return Failure{fmt::format("Windows PowerShell timed out after {} ms", timeout_ms)};
    }
    case ChildWaitOutcome::Kind::Wait: {
      const std::string kill = kill_process_tree(*child);
      run.error("powershell_wait_failed",
                fmt::format("pid={} detail={} {}", child->pid(), outcome.error, kill));
      return Failure{fmt::format("wait for Windows PowerShell: {}", outcome.error)};
    }
    case ChildWaitOutcome::Kind::Output:
      break;
  }
  return finished(run, *child, captured, outcome.exit_code);
}

}  // namespace lumivane_lib::ai_tools::powershell
