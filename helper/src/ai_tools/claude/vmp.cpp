/*
 * Finds whether the Windows feature VirtualMachinePlatform is on, and turns it on when it is not.
 * set_up_virtual_machine_platform first reads the state through a PowerShell check script. It
 * returns at once for "Enabled" or "EnablePending" and otherwise calls enable, which runs the
 * enable script and reads its JSON answer. When that answer cannot be read, recover_by_requery
 * reads the state again and lets that decide. Stopwatch values time each step for the log lines,
 * and every path ends in a VirtualMachinePlatformOutcome or an error text.
 */
#include "ai_tools/claude/vmp.h"

#include <fmt/format.h>

#include <chrono>

#include "ai_tools/claude/claude.h"
#include "ai_tools/claude/json_answer.h"
#include "ai_tools/claude/powershell_scripts.h"
#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using Failure = common::Unexpected<std::string>;
using json = nlohmann::json;

spdlog::logger& log() { return logging::logger(kLogTarget); }

struct EnableAnswer {
  std::string before_state;
  std::string after_state;
  bool restart_needed = false;
};

// Measures from its construction on the platform clock's steady time, so each Stopwatch times only
// what follows where it is declared; ms() truncates to whole milliseconds.
class Stopwatch {
 public:
  Stopwatch() : start_(platform::clock().steady_now()) {}
  uint64_t ms() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     platform::clock().steady_now() - start_).count());
  }
 private:
  std::chrono::steady_clock::time_point start_;
};

// Compares ASCII case-insensitively, so a script that prints "enabled" or "ENABLED" still matches
// "Enabled".
bool is_state(std::string_view state, std::string_view name) {
  return platform::path::ascii_lower(state) == platform::path::ascii_lower(name);
}
// Both states count as success; the callers mark a reboot as required whenever the state is not
// plainly "Enabled".
bool enabled_or_pending(std::string_view state) {
  return is_state(state, "Enabled") || is_state(state, "EnablePending");
}

// Accepts only an object with a string "state" and ignores any other fields; the state text is
// passed on unchanged.
common::Expected<std::string, std::string> read_check(const json& value) {
  if (!value.is_object() || !value.contains("state") || !value["state"].is_string()) {
    return Failure{"missing text field state"};
  }
  return value["state"].get<std::string>();
}

// All three fields must be present with the right types, or the whole answer fails. enable then
// treats that failure as unreadable output and falls back to recover_by_requery.
common::Expected<EnableAnswer, std::string> read_enable(const json& value) {
  if (!value.is_object()) return Failure{"not a JSON object"};
  auto text = [&](const char* key) { return value.contains(key) && value[key].is_string(); };
  if (!text("beforeState") || !text("afterState") || !value.contains("restartNeeded") ||
      !value["restartNeeded"].is_boolean()) {
    return Failure{"missing beforeState, afterState or restartNeeded"};
  }
  return EnableAnswer{value["beforeState"].get<std::string>(), value["afterState"].get<std::string>(),
                      value["restartNeeded"].get<bool>()};
}

void log_ready(std::string_view before, std::string_view after, const VirtualMachinePlatformOutcome& outcome,
               const Stopwatch& total) {
  log().info("ai_tools claude_vmp_ready before_state={} after_state={} enabled_before={} enabled_after={} "
             "reboot_required={} total_elapsed_ms={}",
             before, after, outcome.enabled_before, outcome.enabled_after, outcome.reboot_required,
             total.ms());
}

// The enable script printed something that is not its answer: the state read again decides.
common::Expected<VirtualMachinePlatformOutcome, std::string> recover_by_requery(
    std::string_view detected, const std::string& parse_error, const Stopwatch& command,
    const Stopwatch& total) {
  log().warn("ai_tools claude_vmp_enable_output_parse_failed detected_state={} elapsed_ms={} error={} "
             "action=requery_state",
             detected, command.ms(), parse_error);
  // Times the second check apart from the enable command, so the log shows both durations.
  const Stopwatch requery;
  auto state = check_virtual_machine_platform();
  std::string failure;
  if (!state) {
    failure = fmt::format("parse VirtualMachinePlatform enable result failed: {}; state recheck failed: {}",
                          parse_error, state.error());
  } else if (!enabled_or_pending(*state)) {
    failure = fmt::format("parse VirtualMachinePlatform enable result failed: {}; rechecked_state={}",
                          parse_error, *state);
  } else {
    log().info("ai_tools claude_vmp_enable_recovered_by_requery before_state={} after_state={} "
               "reboot_required=true elapsed_ms={} total_elapsed_ms={}",
               detected, *state, requery.ms(), total.ms());
    // enabled_before is false because this path is reached only after the first check saw neither
    // "Enabled" nor "EnablePending". A reboot is always reported because the script's own restart
    // flag could not be read.
    return VirtualMachinePlatformOutcome{.enabled_before = false, .enabled_after = true, .reboot_required = true};
  }
  log().error("ai_tools claude_vmp_enable_failed detected_state={} elapsed_ms={} total_elapsed_ms={} error={}",
              detected, command.ms(), total.ms(), failure);
  return Failure{failure};
}

// detected is the state from the first check and is used only in log lines. total is the stopwatch
// started by set_up_virtual_machine_platform, so total_elapsed_ms covers the check as well.
common::Expected<VirtualMachinePlatformOutcome, std::string> enable(const std::string& detected,
                                                                    const Stopwatch& total) {
  log().info("ai_tools claude_vmp_enable_begin detected_state={}", detected);
  const Stopwatch command;
  auto output = run_powershell(kVirtualMachinePlatformEnableScript);
  if (!output) {
    log().error("ai_tools claude_vmp_enable_failed detected_state={} elapsed_ms={} total_elapsed_ms={} error={}",
                detected, command.ms(), total.ms(), output.error());
    return Failure{output.error()};
  }
  auto answer = parse_json_answer<EnableAnswer>(*output, read_enable);
  // A run failure is final, but a parse failure is not: the script may have changed the state even
  // though its printed answer was unusable.
  if (!answer) return recover_by_requery(detected, answer.error(), command, total);
  log().info("ai_tools claude_vmp_enable_completed before_state={} after_state={} restart_needed={} "
             "elapsed_ms={} total_elapsed_ms={}",
             answer->before_state, answer->after_state, answer->restart_needed, command.ms(), total.ms());
  // The script ran and answered, yet the feature is neither on nor waiting for a restart, so this
  // is a failure.
  if (!enabled_or_pending(answer->after_state)) {
    const std::string failure = fmt::format("VirtualMachinePlatform did not become enabled: before={} after={}",
                                            answer->before_state, answer->after_state);
    log().error("ai_tools claude_vmp_enable_failed detected_state={} elapsed_ms={} total_elapsed_ms={} error={}",
                detected, command.ms(), total.ms(), failure);
    return Failure{failure};
  }
  VirtualMachinePlatformOutcome outcome{.enabled_before = is_state(answer->before_state, "Enabled"),
                                        .enabled_after = true};
  // Example: before "Disabled", after "Enabled", restartNeeded false gives reboot_required true,
  // because the feature was not on before this run.
  outcome.reboot_required = answer->restart_needed || !outcome.enabled_before;
  log_ready(answer->before_state, answer->after_state, outcome, total);
  return outcome;
}

}  // namespace

// Returns the state text exactly as the script printed it; comparisons happen later through
// is_state. A run failure passes its error through unchanged, while a parse failure gets a prefix.
common::Expected<std::string, std::string> check_virtual_machine_platform() {
  auto output = run_powershell(kVirtualMachinePlatformCheckScript);
  if (!output) return Failure{output.error()};
  auto state = parse_json_answer<std::string>(*output, read_check);
  if (!state) return Failure{fmt::format("parse VirtualMachinePlatform check state failed: {}", state.error())};
  return state;
}

// Check first, then enable only if needed, so a machine already set up never runs the enable
// script.
common::Expected<VirtualMachinePlatformOutcome, std::string> set_up_virtual_machine_platform() {
  const Stopwatch total;
  log().info("ai_tools claude_vmp_check_begin");
  auto state = check_virtual_machine_platform();
  if (!state) {
    log().error("ai_tools claude_vmp_check_failed elapsed_ms={} error={}", total.ms(), state.error());
    return Failure{state.error()};
  }
  log().info("ai_tools claude_vmp_check_completed state={} elapsed_ms={}", *state, total.ms());
  if (is_state(*state, "Enabled")) {
    const VirtualMachinePlatformOutcome outcome{.enabled_before = true, .enabled_after = true};
    log_ready(*state, *state, outcome, total);
    return outcome;
  }
  if (is_state(*state, "EnablePending")) {
    // Only enabled_after and reboot_required are set, and enabled_before keeps its default
    // initializer; the feature is switched on but waits for a restart.
    const VirtualMachinePlatformOutcome outcome{.enabled_after = true, .reboot_required = true};
    log_ready(*state, *state, outcome, total);
    return outcome;
  }
  return enable(*state, total);
}

}  // namespace lumivane_lib::ai_tools::claude
