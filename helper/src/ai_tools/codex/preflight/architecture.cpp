/*
 * Maps architecture names from manifests and the environment onto canonical names and decides
 * which package architectures a system can run.
 */
#include "ai_tools/codex/preflight/architecture.h"

#include <array>
#include <utility>

#include "platform/env.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::preflight {
namespace {

std::string trimmed_lower(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last non-space character inclusive, so " AMD64\r\n"
  // becomes "AMD64" before lowering.
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  return platform::path::ascii_lower(text);
}

}  // namespace

std::string normalize_architecture(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAliases{{
      {"x86", "x86"},
      {"i386", "x86"},
      {"i686", "x86"},
      {"amd64", "x64"},
      {"x86_64", "x64"},
      {"arm64", "arm64"},
      {"aarch64", "arm64"},
      {"neutral", "neutral"},
  }};
  std::string value = trimmed_lower(text);
  for (const auto& [alias, name] : kAliases) {
    if (value == alias) return std::string(name);
  }
  // Unknown names pass through trimmed and lowered, so they can still match an identical system
  // name in is_architecture_compatible.
  return value;
}

bool is_architecture_compatible(std::string_view package, std::string_view system) {
  if (package == "neutral") return true;
  if (package == "x86") return system == "x86" || system == "x64" || system == "arm64";
  if (package == "x64") return system == "x64" || system == "arm64";
  return package == system;
}

std::string system_architecture() {
  // PROCESSOR_ARCHITEW6432 is read first because it holds the machine's architecture when the
  // process runs under 32-bit emulation; with neither variable set, the x86_64 fallback normalizes
  // to x64.
  std::optional<std::string> value = platform::env::get("PROCESSOR_ARCHITEW6432");
  if (!value) value = platform::env::get("PROCESSOR_ARCHITECTURE");
  return normalize_architecture(value ? *value : std::string("x86_64"));
}

}  // namespace lumivane_lib::ai_tools::codex::preflight
