/*
 * Polls a child process until it exits or a whole-second limit passes, optionally draining its
 * pipes into a CapturedOutput on each pass. When a caller gives up, kill_process_tree first runs
 * taskkill with /T /F on the child's pid under the same waiter with a 2-second limit. If that did
 * not report success, it terminates the child directly. It then waits up to 2 more seconds for the
 * child and returns one space-separated detail string for logs.
 */
#include "ai_tools/powershell/child_wait.h"

#include <fmt/format.h>

#include <chrono>

#include "ai_tools/powershell/system_programs.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace lumivane_lib::ai_tools::powershell {
namespace {

namespace process = platform::process;
using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{50};
constexpr uint64_t kKillWaitSeconds = 2;
constexpr uint32_t kKilledExitCode = 1;

// The first read error is kept with its failing pipe, and later ones are dropped; ended is also
// set on an error, so later passes stop reading.
void drain(process::Child& child, CapturedOutput* capture) {
  if (!capture || capture->ended) return;
  auto ended = child.read_available(&capture->out, &capture->err);
  if (!ended) {
    if (capture->read_error.empty()) {
      capture->read_error = ended.error().message;
      capture->read_error_pipe = child.failed_pipe();
    }
    capture->ended = true;
    return;
  }
  capture->ended = *ended;
}

// succeeded becomes true only when taskkill exits with 0, so the caller must start it at false. A
// taskkill that hangs is itself terminated, and the detail records the timeout.
std::string tree_kill(process::Child& child, bool* succeeded) {
  const std::string executable = taskkill_executable();
  auto taskkill = process::start(
      {.application = executable,
       .command_line = process::join_command_line(
           {executable, "/PID", std::to_string(child.pid()), "/T", "/F"}),
       .std_in = process::Stdio::Null,
       .std_out = process::Stdio::Null,
       .std_err = process::Stdio::Null});
  if (!taskkill) {
    return fmt::format("tree_kill_executable={} tree_kill_start_error={}", executable,
                       taskkill.error().message);
  }
  // No capture is passed, because taskkill's standard streams are all null.
  const ChildWaitOutcome outcome = wait_child(*taskkill, kKillWaitSeconds);
  switch (outcome.kind) {
    case ChildWaitOutcome::Kind::Output:
      *succeeded = outcome.exit_code == 0;
      return fmt::format("tree_kill_executable={} tree_kill_exit_code={}", executable,
                         optional_code(outcome));
    case ChildWaitOutcome::Kind::Timeout:
      if (auto handle = process::ProcessHandle::open(taskkill->pid())) {
        (void)handle->terminate(kKilledExitCode);
      }
      return fmt::format("tree_kill_executable={} tree_kill_timeout_ms={}", executable,
                         kKillWaitSeconds * 1000);
    case ChildWaitOutcome::Kind::Wait:
      break;
  }
  return fmt::format("tree_kill_executable={} tree_kill_wait_error={}", executable,
                     outcome.debug_text());
}

std::string direct_kill(process::Child& child) {
  // A zero-timeout wait that succeeds means the child has already exited, so nothing is
  // terminated.
  auto ended = child.wait(milliseconds(0));
  if (ended) return "child_kill=ok";
  auto handle = process::ProcessHandle::open(child.pid());
  // The child is ours and not reaped yet, so its id cannot name another process; an id that
  // names nothing means it has already gone.
  if (!handle) {
    // Opening a process id that names nothing fails with invalid parameter, which is read as the
    // child having gone.
    return handle.code() == platform::win32::kInvalidParameter
               ? "child_kill=ok"
               : fmt::format("child_kill_error={}", handle.error().message);
  }
  if (auto killed = handle->terminate(kKilledExitCode); !killed) {
    return fmt::format("child_kill_error={}", killed.error().message);
  }
  return "child_kill=ok";
}

std::string final_wait(process::Child& child) {
  const ChildWaitOutcome outcome = wait_child(child, kKillWaitSeconds);
  switch (outcome.kind) {
    case ChildWaitOutcome::Kind::Output:
      return fmt::format("child_wait_exit_code={}", optional_code(outcome));
    case ChildWaitOutcome::Kind::Timeout:
      return fmt::format("child_wait_timeout_ms={}", kKillWaitSeconds * 1000);
    case ChildWaitOutcome::Kind::Wait:
      break;
  }
  return fmt::format("child_wait_error={}", outcome.debug_text());
}

}  // namespace

std::string ChildWaitOutcome::debug_text() const {
  switch (kind) {
    case Kind::Output:
      return "Output";
    case Kind::Timeout:
      return "Timeout";
    case Kind::Wait:
      break;
  }
  return fmt::format("Wait(\"{}\")", error);
}

std::string optional_code(const ChildWaitOutcome& outcome) {
  if (outcome.kind != ChildWaitOutcome::Kind::Output) return "None";
  return fmt::format("Some({})", outcome.exit_code);
}

std::string output_read_detail(std::optional<process::OutputPipe> pipe, std::string_view error) {
  return fmt::format("read {}: {}", pipe == process::OutputPipe::Err ? "stderr" : "stdout", error);
}

// Draining before each exit check keeps the pipes from filling while the child runs. Any wait
// error other than a timeout ends as Kind::Wait. Elapsed time is cut to whole seconds, so a limit
// of 2 fires on the first pass at or after 2 s, and a limit of 0 fires after one check.
ChildWaitOutcome wait_child(process::Child& child, uint64_t timeout_seconds,
                            CapturedOutput* capture) {
  platform::Clock& clock = platform::clock();
  const auto start = clock.steady_now();
  for (;;) {
    drain(child, capture);
    auto code = child.wait(milliseconds(0));
    if (code) return {.kind = ChildWaitOutcome::Kind::Output, .exit_code = *code};
    if (code.code() != platform::win32::kWaitTimeout) {
      return {.kind = ChildWaitOutcome::Kind::Wait, .error = code.error().message};
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start);
    if (static_cast<uint64_t>(elapsed.count()) >= timeout_seconds) {
      return {.kind = ChildWaitOutcome::Kind::Timeout};
    }
    clock.sleep_for(kPollInterval);
  }
}

// Produces, for example, "tree_kill_executable=... tree_kill_exit_code=Some(0)
// child_kill=not_needed child_wait_exit_code=Some(n)". The final wait runs whether or not either
// kill worked.
std::string kill_process_tree(process::Child& child) {
  bool tree_killed = false;
  std::string detail = tree_kill(child, &tree_killed);
  detail += ' ';
  detail += tree_killed ? "child_kill=not_needed" : direct_kill(child);
  detail += ' ';
  detail += final_wait(child);
  return detail;
}

}  // namespace lumivane_lib::ai_tools::powershell
