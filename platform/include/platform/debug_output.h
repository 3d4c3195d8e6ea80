// OutputDebugString of the machine's programs. It keeps the dialogs' namespace, where the
// programs have always called it.
#pragma once

#include <string_view>

namespace platform::dialogs {

// OutputDebugString: appended to <root>/debug.log, one line per line of `text` (a trailing line
// break is dropped), each as "<local time> [pid <id>] <line>".
void debug_output(std::string_view text);

}  // namespace platform::dialogs
