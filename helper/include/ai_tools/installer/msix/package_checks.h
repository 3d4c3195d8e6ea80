// The installer's checks of the package file and its manifest (before anything is deployed).
#pragma once

#include <string>
#include <string_view>

#include "ai_tools/installer/msix/install_trace.h"
#include "ai_tools/inventory/msix/manifest.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::installer::msix {

struct CheckedPackage {
  std::string canonical_path;  // Windows path
  inventory::msix::AppxManifestInfo manifest;
};

// Extension, existence, canonical path, the ZIP and its root AppxManifest.xml (size limit, UTF-8,
// parse) and the expected identity (ASCII case-insensitive); every failure is
// MSIX_PACKAGE_INVALID. Every route that deploys an MSIX checks it with this first.
common::Expected<CheckedPackage, StepFailure> check_package(std::string_view package_path,
                                                            std::string_view expected_identity);

}  // namespace lumivane_lib::ai_tools::installer::msix
