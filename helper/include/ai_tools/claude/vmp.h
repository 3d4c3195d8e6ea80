// The VirtualMachinePlatform part of the elevated step: check the optional feature and enable
// it when it is neither Enabled nor EnablePending.
#pragma once

#include <string>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::claude {

struct VirtualMachinePlatformOutcome {
  bool enabled_before = false;
  bool enabled_after = false;
  bool reboot_required = false;
};

// The feature's state text, or an error text.
common::Expected<std::string, std::string> check_virtual_machine_platform();

common::Expected<VirtualMachinePlatformOutcome, std::string> set_up_virtual_machine_platform();

}  // namespace lumivane_lib::ai_tools::claude
