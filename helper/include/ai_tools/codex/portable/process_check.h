// Whether a process runs an executable from inside the portable install root, asked of Windows
// PowerShell (Win32_Process through Get-CimInstance) with a 15-second deadline.
#pragma once

#include <string>
#include <string_view>

#include "ai_tools/trace/trace.h"
#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::portable {

// True only when the script's JSON holds "running": true; the runner's or parser's error text
// otherwise (phase portable_process_check).
common::Expected<bool, std::string> probe_running_from_root(std::string_view root,
                                                            const trace::CodexInstallTrace& trace);

}  // namespace lumivane_lib::ai_tools::codex::portable
