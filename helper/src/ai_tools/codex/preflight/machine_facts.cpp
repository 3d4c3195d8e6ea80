/*
 * Reads the sideload policy and the Windows version from the local machine registry, always
 * through the native 64-bit view.
 */
#include "ai_tools/codex/preflight/machine_facts.h"

#include <fmt/format.h>

#include "ai_tools/codex/preflight/versions.h"
#include "platform/registry.h"

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

namespace registry = platform::registry;

registry::KeyPath local_machine(std::string_view subkey) {
  return registry::KeyPath{.root = registry::Root::LocalMachine, .subkey = std::string(subkey)};
}

std::optional<uint32_t> read_dword(const registry::KeyPath& key, std::string_view name) {
  // A failed read or a value that is not a DWORD both yield nothing, so callers cannot tell an
  // absent value from an unreadable one.
  auto value = registry::query_value(key, name, registry::View::Native64);
  if (!value) return std::nullopt;
  auto number = value->as_dword();
  if (!number) return std::nullopt;
  return *number;
}

}  // namespace

std::optional<SideloadPolicy> read_sideload_policy() {
  // The Appx policy key is checked before the AppModelUnlock key, and the first one holding the
  // value wins even if the other holds a different value.
  for (std::string_view subkey : {kAppxPolicyKey, kAppModelUnlockKey}) {
    if (auto value = read_dword(local_machine(subkey), "AllowAllTrustedApps")) {
      return SideloadPolicy{.value = *value, .source = std::string(subkey)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_windows_version() {
  const registry::KeyPath key = local_machine(kCurrentVersionKey);
  auto exists = registry::key_exists(key, registry::View::Native64);
  if (!exists || !*exists) return std::nullopt;
  auto build_value = registry::query_value(key, "CurrentBuildNumber", registry::View::Native64);
  if (!build_value) return std::nullopt;
  auto build_text = build_value->as_string();
  uint32_t build = 0;
  if (!build_text || !parse_u32(*build_text, build)) return std::nullopt;
  // Missing major, minor or UBR values fall back to 10, 0 and 0, but an unreadable build number
  // gives no version at all; a build of 22631 with UBR 4037 becomes 10.0.22631.4037.
  return fmt::format("{}.{}.{}.{}", read_dword(key, "CurrentMajorVersionNumber").value_or(10),
                     read_dword(key, "CurrentMinorVersionNumber").value_or(0), build,
                     read_dword(key, "UBR").value_or(0));
}

}  // namespace lumivane_lib::ai_tools::codex::preflight
