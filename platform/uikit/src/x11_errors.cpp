/*
 * Replaces Xlib's error handler with one that logs the error and returns. The failed request is
 * then dropped and the program goes on.
 */
#include "x11_errors.h"

#include <X11/Xlib.h>

#include <fmt/format.h>

#include "platform/dialogs.h"

namespace uikit::detail {
namespace {

int record_x11_error(Display* display, XErrorEvent* event) {
  // The buffer is zeroed so that the text stays terminated even if nothing is written into it.
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  platform::dialogs::debug_output(
      fmt::format("uikit: X error ignored: {} (request {}.{}, resource 0x{:x})", text,
                  event->request_code, event->minor_code, event->resourceid));
  return 0;
}

}  // namespace

void install_x11_error_handler() { XSetErrorHandler(record_x11_error); }

}  // namespace uikit::detail
