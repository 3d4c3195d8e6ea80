#include "debug_trace.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/privileges.h"

namespace kntsetup {

bool EnablePrivilege(std::string_view name, bool enable) {
  if (!platform::privileges::lookup(name)) {
    KNT_DEBUG_FAILURE("LookupPrivilegeValue failed!", platform::privileges::kNoSuchPrivilege);
    return false;
  }
  auto adjusted = platform::privileges::adjust(name, enable);
  if (!adjusted) {
    KNT_DEBUG_FAILURE("AdjustTokenPrivileges failed!", adjusted.code());
    return false;
  }
  // A privilege the token does not hold still counts as adjusted, as AdjustTokenPrivileges
  // reports success with ERROR_NOT_ALL_ASSIGNED.
  return true;
}

}  // namespace kntsetup
