// Xlib's own error handler ends the program on any error. A window can vanish between a lookup
// and a query (one of another program, or one of ours that SDL has just destroyed), and that must
// not end an install, so the kit's handler writes the error to the debugger output and goes on.
#pragma once

namespace uikit::detail {

// Installs the handler for the process (after SDL's video start-up, which sets its own).
void install_x11_error_handler();

}  // namespace uikit::detail
