// The "packages" object of machine.json: what a real machine's package manager varies, as tests
// and demos choose it. Read anew at every activation and every deployment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/package_store.h"

namespace platform::packages {

// Failing reads of one package: read name ("Id", "Name", "Version", "InstalledLocation",
// "Status", or a status property name such as "Disabled") to the HRESULT it fails with.
using ReadFaults = std::map<std::string, uint32_t>;

struct DeploymentSettings {
  std::optional<uint32_t> submit_error;  // AddPackageAsync itself fails
  std::optional<uint32_t> error;         // the deployment ends with this error
  std::string error_text{};              // its text (default: the system message)
  bool register_package = true;          // false: completes without registering
  int64_t registration_delay_ms = 0;     // the registration becomes visible this much later
  int64_t servicing_ms = 0;              // Servicing reads true this long after the add
  int64_t deployment_in_progress_ms = 0;
  bool never_complete = false;           // stays Started until cancelled
  std::vector<uint32_t> progress{0, 25, 50, 75, 100};
  int64_t progress_step_ms = 0;          // the platform clock's pause between reports
};

struct PackageSettings {
  std::optional<uint32_t> activation_error;
  std::optional<uint32_t> find_error;
  // Keyed by lower-case "name" or "name_version".
  std::map<std::string, ReadFaults> read_faults;
  DeploymentSettings deployment;
  int64_t provisioning_registration_delay_ms = 0;
};

// The current machine's settings; defaults when the machine has none (an ill-typed entry is
// ignored, as a missing one).
PackageSettings load_settings();

// The read faults that apply to a registration: "name" ones, overridden by "name_version" ones.
ReadFaults faults_for(const PackageSettings& settings, const package_store::Registration& r);

}  // namespace platform::packages
