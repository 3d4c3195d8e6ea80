// A fault hook of the machine's package deployment for tests: a deployment changes the packages
// folder and the package store in a few steps, and a test fails one of them or kills the process
// just before it, to see that the machine is whole afterwards. Product code never sets a hook.
#pragma once

#include <functional>
#include <string_view>

namespace platform::packages::deployment_faults {

enum class Step {
  PlaceNew,          // the filled staging folder renamed to an install folder that is not there
  ExchangeInstalled, // the staging folder and an existing install folder swapped in one rename
  Register,          // the store updated: the new version registered, older ones removed
  ExchangeBack,      // the swap undone after the store refused the registration
  RetireFolder,      // an install folder nothing registers any more renamed aside for removal
  RemoveRetired,     // the removal of a folder set aside (a displaced or retired copy)
};

// Returns 0 to let the step run, or the errno it fails with (a removal that fails leaves its
// folder). Called with the host path the step changes.
using Hook = std::function<int(Step step, std::string_view host_path)>;

// Installs the hook for the whole process (an empty function removes it).
void set_hook(Hook hook);

// The deployment's side: the errno the hook chose, or 0.
int check(Step step, std::string_view host_path);

}  // namespace platform::packages::deployment_faults
