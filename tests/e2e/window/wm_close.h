// What a window manager sends when the user closes a window (Alt+F4, the title bar's close): a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The test's X server has no window
// manager, so the test sends it itself.
#pragma once

#include <string>

namespace knt::e2e {

// Sends WM_DELETE_WINDOW to the X window `window` (its id as xdotool prints it) on `display`;
// false when the display or the window cannot be reached.
bool send_wm_delete_window(const std::string& display, const std::string& window);

}  // namespace knt::e2e
