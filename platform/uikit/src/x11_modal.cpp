/*
 * Reaches the X display and window behind an SDL window through x11_of, which both public
 * functions share. x11_of fails for a null window or one not on X11. x11_mark_modal replaces the
 * window's type with the dialog type and adds the modal and skip-taskbar states. x11_take_focus
 * gives the input focus to the window only while it is viewable.
 */
#include "x11_modal.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace uikit::detail {
namespace {

struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

bool x11_of(SDL_Window* sdl, X11Window& out) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  out = {info.info.x11.display, info.info.x11.window};
  return true;
}

}  // namespace

bool x11_mark_modal(SDL_Window* sdl) {
  X11Window x;
  if (!x11_of(sdl, x)) return false;
  const Atom type = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(x.display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(x.display, x.window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dialog), 1);
  const Atom state = XInternAtom(x.display, "_NET_WM_STATE", False);
  const Atom states[] = {XInternAtom(x.display, "_NET_WM_STATE_MODAL", False),
                         XInternAtom(x.display, "_NET_WM_STATE_SKIP_TASKBAR", False)};
  // Appended: the states SDL set when it made the window stay.
  XChangeProperty(x.display, x.window, state, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(states), 2);
  // Flushes so the type and states reach the server without waiting for another Xlib call to send
  // them.
  XFlush(x.display);
  return true;
}

bool x11_take_focus(SDL_Window* sdl) {
  X11Window x;
  if (!x11_of(sdl, x)) return false;
  XWindowAttributes attributes{};
  // The focus can only go to a window the server shows (else it is an error).
  if (!XGetWindowAttributes(x.display, x.window, &attributes) ||
      attributes.map_state != IsViewable) {
    return false;
  }
  // If the window later becomes unviewable, RevertToParent passes the focus on to its parent.
  XSetInputFocus(x.display, x.window, RevertToParent, CurrentTime);
  XFlush(x.display);
  return true;
}

}  // namespace uikit::detail
