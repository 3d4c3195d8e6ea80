// Token privileges of the running process, as one table: each privilege's name and LUID, whether
// a standard user's and an elevated administrator's token hold it, and whether it starts enabled.
// The machine's "elevated" setting chooses which token this process has; enabling is kept per
// process, as a token's state is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::privileges {

inline constexpr uint32_t kNoSuchPrivilege = 1313;  // ERROR_NO_SUCH_PRIVILEGE

struct Luid {
  uint32_t low_part = 0;
  int32_t high_part = 0;
  bool operator==(const Luid&) const = default;
};

// LookupPrivilegeValueW on the local system; names match without case. Unknown: Error 1313.
Result<Luid> lookup(std::string_view name);
// LookupPrivilegeNameW.
std::optional<std::string> name_of(Luid luid);

// Whether this process's token holds / has enabled the privilege.
bool held(std::string_view name);
bool enabled(std::string_view name);

// AdjustTokenPrivileges for one privilege. Success is true when the token was changed as asked
// and false when the token does not hold the privilege (Windows then reports success with
// ERROR_NOT_ALL_ASSIGNED, 1300, which is also set as the thread's last error). An unknown name
// is Error 1313.
Result<bool> adjust(std::string_view name, bool enable);

// Forgets the adjustments (tests, after the machine changed).
void reset_for_testing();

}  // namespace platform::privileges
