// What the preflight reads from the machine without PowerShell: the sideloading policy and the
// Windows version, both from HKEY_LOCAL_MACHINE in the native view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumivane_lib::ai_tools::codex::preflight {

struct SideloadPolicy {
  uint32_t value = 0;
  std::string source;  // the key path that held it
};

inline constexpr std::string_view kAppxPolicyKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\Appx";
inline constexpr std::string_view kAppModelUnlockKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock";
inline constexpr std::string_view kCurrentVersionKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The 32-bit value AllowAllTrustedApps of the policy key, else of the AppModelUnlock key; nothing
// when neither holds a readable one (a value of another type counts as unreadable).
std::optional<SideloadPolicy> read_sideload_policy();

// "{major}.{minor}.{build}.{ubr}" from the CurrentVersion key (major 10, minor 0 and UBR 0 when
// unreadable); nothing when the key cannot be opened or CurrentBuildNumber is missing or not a
// number.
std::optional<std::string> read_windows_version();

}  // namespace lumivane_lib::ai_tools::codex::preflight
