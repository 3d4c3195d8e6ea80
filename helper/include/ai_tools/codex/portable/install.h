// The portable Codex install: the package's application folder unpacked under
// %LOCALAPPDATA%\Programs\Codex without registration or administrator rights. Staged, checked,
// swapped in with a backup of the previous copy, checked again, rolled back on failure. A whole
// copy of the same version that another run put in place first counts as this run's.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ai_tools/trace/trace.h"
#include "ai_tools/error.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::portable {

struct PortableInstallRequest {
  std::string package_path;
  std::string manifest_text;     // AppxManifest.xml exactly as read from the package
  std::string identity_version;  // the marker's content and the version in the final line
  std::string executable;        // the manifest's Application Executable
  std::string source;            // the route source word of the Codex workflow
  std::string trigger;           // why the portable route was taken
};

// Whether a process runs an executable from inside the install root (the PowerShell process
// check), or the probe's error text.
using RunningProbe = std::function<common::Expected<bool, std::string>(std::string_view root)>;

// Success, or CODEX_PORTABLE_INSTALL_FAILED (kind 32, retryable). Writes stage lines 4/0 and, on
// success, 4/100.
common::Expected<void, AiToolsError> install_portable(const PortableInstallRequest& request,
                                                      const trace::CodexInstallTrace& trace,
                                                      const RunningProbe& probe_running);

}  // namespace lumivane_lib::ai_tools::codex::portable
