// powershell.exe stand-in (C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe). It takes
// -NoProfile, -NonInteractive, -ExecutionPolicy, -Command and -EncodedCommand, recognises the
// scripts this system sends by their cmdlets (scripts.h), reads their single-quoted literals by
// PowerShell's rules and acts on the machine as the cmdlets would. A script it does not know ends
// with exit code 1 and a message on standard error. Every call is recorded with the decoded script
// (function: the script kind, or "unknown"; arguments: [command-line words, script]).
//
// machine.json "standins" "powershell" (per script kind under "modes": "capability_probe",
// "provisioning", "process_check", "claude_msix", "feature_check", "feature_enable",
// "reregistration"):
//   "language_mode"      the session's language mode (default "FullLanguage")
//   "missing_cmdlets"    cmdlets this machine lacks, e.g. ["Add-AppxProvisionedPackage"]
//   "delay_ms"           how long the script runs before it acts (for time-outs)
//   "warning_line"       a line printed before the script's output
//   "exit_code"          a forced exit code (the script still acts), with "stderr" printed
//   "stdout_hex"         replaces what the script prints with these bytes (hexadecimal)
//   "provision_error"    Add-AppxProvisionedPackage fails with this HRESULT ("0x80073CF3")
//   "result_move_fails"  the provisioning script cannot move its result file (exit code 2)
//   "optional_features", "feature_enable_restart_needed", "feature_enable_error": features.cpp
// The package manager's activation error and the deployment faults are the machine's "packages"
// settings, which the package manager itself reads.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "invocation.h"
#include "platform/call_record.h"
#include "platform/console.h"
#include "platform/process.h"
#include "scripts.h"
#include "standin.h"

namespace {

using powershell::Context;
using powershell::Outcome;
using powershell::ScriptKind;

Outcome run(ScriptKind kind, const Context& context) {
  switch (kind) {
    case ScriptKind::CapabilityProbe: return powershell::run_capability_probe(context);
    case ScriptKind::Provisioning: return powershell::run_provisioning(context);
    case ScriptKind::ProcessCheck: return powershell::run_process_check(context);
    case ScriptKind::ClaudeMsix: return powershell::run_claude_msix(context);
    case ScriptKind::FeatureCheck: return powershell::run_feature_check(context);
    case ScriptKind::FeatureEnable: return powershell::run_feature_enable(context);
    case ScriptKind::Reregistration: break;
  }
  return powershell::run_reregistration(context);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// What machine.json makes of the script's outcome: a warning line, replaced output, a forced exit.
void apply_settings(const nlohmann::json& settings, Outcome& outcome) {
  if (auto hex = settings.find("stdout_hex"); hex != settings.end() && hex->is_string()) {
    outcome.out = from_hex(hex->get<std::string>());
  }
  if (auto warning = settings.find("warning_line"); warning != settings.end() && warning->is_string()) {
    outcome.out = warning->get<std::string>() + "\r\n" + outcome.out;
  }
  if (settings.contains("exit_code")) {
    outcome.exit_code = standins::exit_code(settings, outcome.exit_code);
    if (auto err = settings.find("stderr"); err != settings.end() && err->is_string()) {
      outcome.err += err->get<std::string>() + "\r\n";
    }
  }
}

[[noreturn]] void finish(const Outcome& outcome) {
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  platform::exit_process(outcome.exit_code);
}

}  // namespace

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  standins::take_close_requests();
  const std::vector<std::string> words(argv + 1, argv + argc);
  const auto parsed = powershell::parse_invocation(words);
  if (!parsed) {
    (void)platform::calls::record("powershell.exe", "rejected", nlohmann::json::array({words, nullptr}),
                                  standins::program_path());
    finish(Outcome{.out = {}, .err = parsed.error() + "\r\n", .exit_code = 1});
  }
  const std::string& script = parsed->script;
  const auto kind = powershell::recognise(script);
  const std::string_view name = kind ? powershell::kind_name(*kind) : "unknown";
  (void)platform::calls::record("powershell.exe", name, nlohmann::json::array({words, script}),
                                standins::program_path());
  if (!kind) {
    finish(Outcome{.out = {},
                   .err = "powershell.exe stand-in: this script is not one the system sends; it "
                          "knows the Codex capability probe, provisioning and process check and the "
                          "Claude MSIX, VirtualMachinePlatform and re-registration scripts\r\n",
                   .exit_code = 1});
  }
  const nlohmann::json settings = standins::settings("powershell", name);
  if (const int64_t delay = standins::integer(settings, "delay_ms", 0); delay > 0) {
    if (standins::stay_running(delay)) finish(Outcome{.out = {}, .err = {}, .exit_code = 1});
  }
  Outcome outcome = run(*kind, Context{.script = script, .settings = settings});
  apply_settings(settings, outcome);
  finish(outcome);
}
