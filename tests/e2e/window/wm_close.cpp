#include "wm_close.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace knt::e2e {
namespace {

// A window gone by the time the message is sent is an X error, which by default ends the test.
bool g_failed = false;
int note_error(Display*, XErrorEvent*) {
  g_failed = true;
  return 0;
}

}  // namespace

bool send_wm_delete_window(const std::string& display, const std::string& window) {
  char* end = nullptr;
  const unsigned long id = std::strtoul(window.c_str(), &end, 10);
  if (window.empty() || *end != '\0' || id == 0) return false;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  g_failed = false;
  const auto previous = XSetErrorHandler(note_error);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, id, False, NoEventMask, &event) != 0;
  XSync(x, False);
  XSetErrorHandler(previous);
  XCloseDisplay(x);
  return sent && !g_failed;
}

}  // namespace knt::e2e
