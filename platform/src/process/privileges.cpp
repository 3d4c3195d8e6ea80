/*
 * Emulates Windows token privileges with a fixed table instead of a host token. Names map to LUIDs
 * and back through the table. Whether a privilege is held depends only on whether the current
 * machine's settings mark this process elevated, read anew on each call. enabled and adjust add
 * per-process overrides, kept in two LUID sets under one mutex; nothing is applied to the host,
 * and reset_for_testing clears the overrides.
 */
#include "platform/privileges.h"

#include <array>
#include <mutex>
#include <set>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::privileges {

namespace {

// The three flags give the table's answer for a standard token, for an elevated token and for the
// state before any adjust.
struct Privilege {
  std::string_view name;
  uint32_t luid;
  bool standard_user;   // held by a standard user's token
  bool administrator;   // held by an elevated administrator's token
  bool on_by_default;   // enabled when the token is made
};

// The LUIDs are the fixed values Windows gives the well-known privileges.
constexpr std::array<Privilege, 35> kPrivileges{{
    {"SeCreateTokenPrivilege", 2, false, false, false},
    {"SeAssignPrimaryTokenPrivilege", 3, false, false, false},
    {"SeLockMemoryPrivilege", 4, false, false, false},
    {"SeIncreaseQuotaPrivilege", 5, false, true, false},
    {"SeMachineAccountPrivilege", 6, false, false, false},
    {"SeTcbPrivilege", 7, false, false, false},
    {"SeSecurityPrivilege", 8, false, true, false},
    {"SeTakeOwnershipPrivilege", 9, false, true, false},
    {"SeLoadDriverPrivilege", 10, false, true, false},
    {"SeSystemProfilePrivilege", 11, false, true, false},
    {"SeSystemtimePrivilege", 12, false, true, false},
    {"SeProfileSingleProcessPrivilege", 13, false, true, false},
    {"SeIncreaseBasePriorityPrivilege", 14, false, true, false},
    {"SeCreatePagefilePrivilege", 15, false, true, false},
    {"SeCreatePermanentPrivilege", 16, false, false, false},
    {"SeBackupPrivilege", 17, false, true, false},
    {"SeRestorePrivilege", 18, false, true, false},
    {"SeShutdownPrivilege", 19, true, true, false},
    {"SeDebugPrivilege", 20, false, true, false},
    {"SeAuditPrivilege", 21, false, false, false},
    {"SeSystemEnvironmentPrivilege", 22, false, true, false},
    {"SeChangeNotifyPrivilege", 23, true, true, true},
    {"SeRemoteShutdownPrivilege", 24, false, true, false},
    {"SeUndockPrivilege", 25, true, true, false},
    {"SeSyncAgentPrivilege", 26, false, false, false},
    {"SeEnableDelegationPrivilege", 27, false, false, false},
    {"SeManageVolumePrivilege", 28, false, true, false},
    {"SeImpersonatePrivilege", 29, false, true, true},
    {"SeCreateGlobalPrivilege", 30, false, true, true},
    {"SeTrustedCredManAccessPrivilege", 31, false, false, false},
    {"SeRelabelPrivilege", 32, false, false, false},
    {"SeIncreaseWorkingSetPrivilege", 33, true, true, false},
    {"SeTimeZonePrivilege", 34, true, true, false},
    {"SeCreateSymbolicLinkPrivilege", 35, false, true, false},
    {"SeDelegateSessionUserImpersonatePrivilege", 36, false, true, false},
}};

// A linear scan over the 35 entries, comparing names with path::equal_names.
const Privilege* find(std::string_view name) {
  for (const auto& privilege : kPrivileges) {
    if (path::equal_names(privilege.name, name)) return &privilege;
  }
  return nullptr;
}

// With no current machine, the token counts as not elevated.
bool token_is_elevated() {
  auto machine = Machine::current();
  return machine && (*machine)->settings().elevated;
}

bool holds(const Privilege& privilege) {
  return token_is_elevated() ? privilege.administrator : privilege.standard_user;
}

// The changes this process made to its token, by LUID: true enabled, false disabled.
std::mutex g_mutex;
// A LUID is in at most one of the two sets, since adjust inserts into one and erases from the
// other.
std::set<uint32_t> g_enabled;
std::set<uint32_t> g_disabled;

}  // namespace

// The high part is always 0, because every table LUID fits in the low part.
Result<Luid> lookup(std::string_view name) {
  const Privilege* privilege = find(name);
  if (!privilege) {
    return make_error(kNoSuchPrivilege, "looking up the privilege " + std::string(name));
  }
  return Luid{privilege->luid, 0};
}

// A nonzero high part can match no table entry.
std::optional<std::string> name_of(Luid luid) {
  if (luid.high_part != 0) return std::nullopt;
  for (const auto& privilege : kPrivileges) {
    if (privilege.luid == luid.low_part) return std::string(privilege.name);
  }
  return std::nullopt;
}

bool held(std::string_view name) {
  const Privilege* privilege = find(name);
  return privilege && holds(*privilege);
}

// An override wins over the default. For example, SeImpersonatePrivilege on an elevated token is
// on by default, but after adjust(name, false) its LUID is in g_disabled and this returns false.
bool enabled(std::string_view name) {
  const Privilege* privilege = find(name);
  if (!privilege || !holds(*privilege)) return false;
  std::lock_guard lock(g_mutex);
  if (g_enabled.contains(privilege->luid)) return true;
  if (g_disabled.contains(privilege->luid)) return false;
  return privilege->on_by_default;
}

// An unknown name is an error. A known but not held privilege returns false with kNotAllAssigned
// and records nothing. A held one is recorded and the last error is set to kSuccess.
Result<bool> adjust(std::string_view name, bool enable) {
  const Privilege* privilege = find(name);
  if (!privilege) {
    return make_error(kNoSuchPrivilege, "adjusting the privilege " + std::string(name));
  }
  if (!holds(*privilege)) {
    win32::set_last_error(win32::kNotAllAssigned);
    return false;
  }
  std::lock_guard lock(g_mutex);
  (enable ? g_enabled : g_disabled).insert(privilege->luid);
  (enable ? g_disabled : g_enabled).erase(privilege->luid);
  win32::set_last_error(win32::kSuccess);
  return true;
}

void reset_for_testing() {
  std::lock_guard lock(g_mutex);
  g_enabled.clear();
  g_disabled.clear();
}

}  // namespace platform::privileges
