// What the Codex workflow knows of the package: its AppxManifest.xml as the manifest reader gives
// it (identity, application, dependencies, target device family and the text itself).
#pragma once

#include "ai_tools/inventory/msix/manifest.h"

namespace lumivane_lib::ai_tools::codex {

using CodexManifest = inventory::msix::AppxManifestInfo;

}  // namespace lumivane_lib::ai_tools::codex
