/*
 * Reads the "packages" object of the current machine's raw JSON into a PackageSettings value, and
 * picks the read faults that apply to one registration. load_settings sets a field only when its
 * entry is present and of the expected type, so anything else keeps the struct's default.
 * read_hresult and read do the per-key lookups, and read_deployment handles the nested deployment
 * object. Package and read names of read faults are stored lower-cased, and faults_for relies on
 * that when it looks them up.
 */
#include "package_settings.h"

#include <nlohmann/json.hpp>

#include "platform/hresult.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::packages {
namespace {

using nlohmann::json;

// A number is taken as a Win32 code and converted through hresult::from_win32, while a string goes
// through hresult::parse. Any other type, or a string that does not parse, gives nullopt, just as
// a missing key does.
std::optional<uint32_t> read_hresult(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  uint32_t hr = 0;
  if (it->is_number_unsigned() || it->is_number_integer()) {
    return hresult::from_win32(static_cast<uint32_t>(it->get<int64_t>()));
  }
  if (it->is_string() && hresult::parse(it->get<std::string>(), &hr)) return hr;
  return std::nullopt;
}

// The entry is written to *out only when its JSON type fits T (boolean, string, or any number for
// the rest), so a wrongly typed entry leaves the caller's default untouched.
template <class T>
void read(const json& object, const char* key, T* out) {
  auto it = object.find(key);
  if (it == object.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) *out = it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) *out = it->get<std::string>();
  } else {
    if (it->is_number()) *out = it->get<T>();
  }
}

DeploymentSettings read_deployment(const json& object) {
  DeploymentSettings d;
  // load_settings passes the deployment entry whatever its type, so anything but an object yields
  // every default here.
  if (!object.is_object()) return d;
  d.submit_error = read_hresult(object, "submit_error");
  d.error = read_hresult(object, "error");
  read(object, "error_text", &d.error_text);
  read(object, "register", &d.register_package);
  read(object, "registration_delay_ms", &d.registration_delay_ms);
  read(object, "servicing_ms", &d.servicing_ms);
  read(object, "deployment_in_progress_ms", &d.deployment_in_progress_ms);
  read(object, "never_complete", &d.never_complete);
  read(object, "progress_step_ms", &d.progress_step_ms);
  if (auto it = object.find("progress"); it != object.end() && it->is_array()) {
    // The default list 0, 25, 50, 75, 100 is dropped only when an array is given, and elements
    // that are not unsigned numbers are skipped, so [] or ["a"] both leave no progress reports.
    d.progress.clear();
    for (const json& value : *it) {
      if (value.is_number_unsigned()) d.progress.push_back(value.get<uint32_t>());
    }
  }
  return d;
}

}  // namespace

PackageSettings load_settings() {
  PackageSettings settings;
  auto machine = Machine::current();
  // Without a current machine every setting keeps its default.
  if (!machine) return settings;
  const json& raw = (*machine)->raw();
  auto it = raw.find("packages");
  if (it == raw.end() || !it->is_object()) return settings;
  const json& packages = *it;
  settings.activation_error = read_hresult(packages, "activation_error");
  settings.find_error = read_hresult(packages, "find_error");
  if (auto faults = packages.find("read_faults"); faults != packages.end() && faults->is_object()) {
    for (const auto& [key, reads] : faults->items()) {
      if (!reads.is_object()) continue;
      // operator[] creates the package's entry even when none of its reads parse, and keys
      // differing only in case merge into one.
      ReadFaults& target = settings.read_faults[path::ascii_lower(key)];
      for (const auto& [read_name, value] : reads.items()) {
        if (auto hr = read_hresult(reads, read_name.c_str())) target[path::ascii_lower(read_name)] = *hr;
      }
    }
  }
  if (auto deployment = packages.find("deployment"); deployment != packages.end()) {
    // Passed whatever its type; read_deployment falls back to defaults for a non-object.
    settings.deployment = read_deployment(*deployment);
  }
  if (auto provisioning = packages.find("provisioning");
      provisioning != packages.end() && provisioning->is_object()) {
    read(*provisioning, "registration_delay_ms", &settings.provisioning_registration_delay_ms);
  }
  return settings;
}

// Faults under the lower-cased name are copied first, and then each "name_version" read overwrites
// its own entry. For example, app {id: A, name: B} with app_<version> {name: C} gives id A and
// name C.
ReadFaults faults_for(const PackageSettings& settings, const package_store::Registration& r) {
  ReadFaults faults;
  const std::string name = path::ascii_lower(r.name);
  if (auto it = settings.read_faults.find(name); it != settings.read_faults.end()) faults = it->second;
  if (auto it = settings.read_faults.find(name + "_" + r.version.text());
      it != settings.read_faults.end()) {
    for (const auto& [read_name, hr] : it->second) faults[read_name] = hr;
  }
  return faults;
}

}  // namespace platform::packages
