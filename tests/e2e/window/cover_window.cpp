/*
 * Opens its own connection to the named X display and maps a window the size of the screen, raised
 * and synced before the constructor returns; the destructor destroys the window and closes that
 * connection.
 */
#include "cover_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace knt::e2e {

CoverWindow::CoverWindow(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  // When the display cannot be opened the object stays empty: the destructor does nothing and id()
  // returns "".
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  const auto width = static_cast<unsigned>(DisplayWidth(display_, screen));
  const auto height = static_cast<unsigned>(DisplayHeight(display_, screen));
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                BlackPixel(display_, screen), WhitePixel(display_, screen));
  XStoreName(display_, window_, "Cover");
  // Placed where the test puts it: a window manager keeps a window's own position when told so.
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.width = static_cast<int>(width);
  hints.height = static_cast<int>(height);
  XSetWMNormalHints(display_, window_, &hints);
  XMapRaised(display_, window_);
  // Waits until the server has handled the requests, so the window is up when the test goes on.
  XSync(display_, False);
}

CoverWindow::~CoverWindow() {
  if (!display_) return;
  if (window_) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::string CoverWindow::id() const { return window_ ? std::to_string(window_) : std::string(); }

}  // namespace knt::e2e
