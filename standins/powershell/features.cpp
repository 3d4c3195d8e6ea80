// The VirtualMachinePlatform scripts: Get-WindowsOptionalFeature and Enable-WindowsOptionalFeature
// on the machine's optional features. Both need an elevated process, as DISM does. A feature the
// store does not hold yet starts in the state machine.json "optional_features" gives it
// (default Disabled); enabling makes it EnablePending, or Enabled when "feature_enable_restart_needed"
// is false; "feature_enable_error" makes enabling fail with that message.
#include <fmt/format.h>

#include "literals.h"
#include "platform/machine.h"
#include "platform/package_store.h"
#include "scripts.h"

namespace powershell {
namespace {

namespace store = platform::package_store;

// literal_between accepts the feature name only when its closing quote is followed directly by "
// -ErrorAction Stop".
constexpr std::string_view kFeatureParameter = "-FeatureName ";
constexpr std::string_view kAfterFeature = " -ErrorAction Stop";

// False both when there is no current Machine and when its settings say not elevated, so either
// case fails the cmdlets with error 740.
bool elevated() {
  auto machine = platform::Machine::current();
  return machine && (*machine)->settings().elevated;
}

// Only a string stored under the feature's exact name in an "optional_features" object counts; a
// missing object, a missing name or a non-string value gives "Disabled".
std::string initial_state(const Context& context, const std::string& name) {
  auto states = context.settings.find("optional_features");
  if (states != context.settings.end() && states->is_object()) {
    auto state = states->find(name);
    if (state != states->end() && state->is_string()) return state->get<std::string>();
  }
  return "Disabled";
}

// Checks run in this order: the cmdlet, elevation, then the store. A store error other than
// kNotFound is passed on, and only not-found falls back to initial_state, which is not written to
// the store.
platform::Result<std::string> feature_state(const Context& context, const std::string& name) {
  if (cmdlet_missing(context, "Get-WindowsOptionalFeature")) {
    return platform::Error{1, not_recognized_text("Get-WindowsOptionalFeature")};
  }
  if (!elevated()) return platform::Error{740, "The requested operation requires elevation."};
  auto found = store::find_feature(name);
  if (found) return found->state;
  if (found.code() != store::kNotFound) return found.error();
  return initial_state(context, name);
}

// The forced error is checked before the store is touched, so a failing enable leaves the
// feature's state unchanged; the restart setting defaults to true, giving EnablePending.
platform::Status enable_feature(const Context& context, const std::string& name) {
  if (cmdlet_missing(context, "Enable-WindowsOptionalFeature")) {
    return platform::Error{1, not_recognized_text("Enable-WindowsOptionalFeature")};
  }
  if (auto failure = context.settings.find("feature_enable_error");
      failure != context.settings.end() && failure->is_string()) {
    return platform::Error{1, failure->get<std::string>()};
  }
  const bool restart = context.settings.value("feature_enable_restart_needed", true);
  return store::set_feature({.name = name, .state = restart ? "EnablePending" : "Enabled"});
}

std::optional<std::string> feature_name(const Context& context) {
  return literal_between(context.script, kFeatureParameter, kAfterFeature);
}

}  // namespace

Outcome run_feature_check(const Context& context) {
  auto name = feature_name(context);
  if (!name) return unreadable_script("optional feature check", "no single literal value after -FeatureName");
  auto state = feature_state(context, *name);
  if (!state) return script_error("Get-WindowsOptionalFeature", state.error().message);
  return Outcome{.out = nlohmann::json{{"state", *state}}.dump() + "\r\n", .err = {}, .exit_code = 0};
}

Outcome run_feature_enable(const Context& context) {
  auto name = feature_name(context);
  if (!name) return unreadable_script("optional feature enable", "no single literal value after -FeatureName");
  auto before = feature_state(context, *name);
  if (!before) return script_error("Get-WindowsOptionalFeature", before.error().message);
  // restartNeeded is false only for a feature already Enabled. Before Disabled with
  // "feature_enable_restart_needed" false: enabling writes Enabled, afterState reads Enabled, and
  // restartNeeded is still true because enabling ran.
  bool restart_needed = *before == "EnablePending";
  if (*before != "Enabled" && *before != "EnablePending") {
    if (auto enabled = enable_feature(context, *name); !enabled) {
      return script_error("Enable-WindowsOptionalFeature", enabled.error().message);
    }
    restart_needed = true;
  }
  // The state is read back from the store, so afterState is what the store now holds rather than
  // the value just written.
  auto after = feature_state(context, *name);
  if (!after) return script_error("Get-WindowsOptionalFeature", after.error().message);
  // ordered_json keeps the keys in the order beforeState, afterState, restartNeeded.
  nlohmann::ordered_json report{{"beforeState", *before}, {"afterState", *after}, {"restartNeeded", restart_needed}};
  return Outcome{.out = report.dump() + "\r\n", .err = {}, .exit_code = 0};
}

}  // namespace powershell
