// What the Codex workflow uses of the package's AppxManifest.xml.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ai_tools/codex/preflight/preflight.h"

namespace lumivane_lib::ai_tools::codex {

struct CodexManifest {
  std::string identity_name;
  std::string identity_version;
  std::string architecture;
  std::optional<std::string> application_id{};
  std::optional<std::string> executable{};
  std::optional<preflight::TargetDeviceFamily> target_family{};
  std::vector<preflight::PackageDependency> dependencies{};
  std::string raw_text{};  // the manifest exactly as read from the package
};

inline preflight::PreflightPackage preflight_package(const CodexManifest& manifest) {
  return preflight::PreflightPackage{.architecture = manifest.architecture,
                                     .target_family = manifest.target_family,
                                     .dependencies = manifest.dependencies};
}

}  // namespace lumivane_lib::ai_tools::codex
