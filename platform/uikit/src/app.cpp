// The kit's process-wide state: the skin, the display, the open windows and the loop.
#include <SDL.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "end_signals.h"
#include "loop_tasks.h"
#include "svg_worker_process.h"
#include "platform/errors.h"
#include "uikit/window.h"
#include "window_registry.h"
#include "x11_errors.h"

namespace uikit {
namespace {

struct AppState {
  std::unique_ptr<SkinArchive> skin;
  std::map<uint32_t, WindowBase*> windows;
  // The innermost modal window that runs (run_modal); null when none.
  WindowBase* modal = nullptr;
  bool video = false;
  bool quit = false;
  int quit_code = 0;
};

AppState& state() {
  static AppState* s = new AppState;  // lives to the end of the process
  return *s;
}

uint32_t event_window(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
  }
}

bool is_input(const SDL_Event& e) {
  return e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN ||
         e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEWHEEL || e.type == SDL_KEYDOWN ||
         e.type == SDL_TEXTINPUT;
}

// The window manager's close of a window (WM_DELETE_WINDOW: its close button, Alt+F4, the
// taskbar).
bool is_close(const SDL_Event& e) {
  return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE;
}

// A press on a window's caption, which SDL hands to the window manager's move (or to nobody,
// without one) and reports as this event instead of a button-down.
bool is_caption_press(const SDL_Event& e) {
  return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_HIT_TEST;
}

// While a modal window runs, the others are disabled as on Windows: their input is dropped, a
// click on one brings the modal window to the front, and a user's close of one reaches the modal
// window instead. True when the event was taken here.
bool held_by_modal(WindowBase& modal, const SDL_Event& event) {
  if (is_close(event)) {
    modal.on_close_request();
    return true;
  }
  if (!is_input(event) && !is_caption_press(event)) return false;
  if (event.type == SDL_MOUSEBUTTONDOWN || is_caption_press(event)) modal.bring_to_front();
  return true;
}

std::vector<std::pair<uint32_t, WindowBase*>> open_now() {
  return {state().windows.begin(), state().windows.end()};
}

// What the signals since the last turn (end_signals.h) and SDL's quits ask. A close message
// another program posted has its window's close read at once, as the signal it brought asks, and
// nothing more. The system's end (SIGTERM, SIGINT, SIGHUP, or SDL's quit: the last
// window's close is none, see open_display) ends the run: every window is asked to end, the
// boxes with the rest.
void end_requested(detail::EndSignals signals) {
  // The end first: a close message may open a box whose loop would hold it back.
  if (signals.ends > 0) {
    for (auto& [id, window] : open_now()) {
      if (state().windows.contains(id)) window->on_end_request();
    }
    return;
  }
  if (signals.message_closes == 0) return;
  for (auto& [id, window] : open_now()) {
    if (state().windows.contains(id)) window->take_machine_messages();
  }
}

// One loop turn: waits up to 10 ms for an event, hands it over, runs what other threads handed to
// the loop (their boxes), then lets every window run its messages, timers and painting. With a
// modal window, the others are disabled (held_by_modal).
void pump(WindowBase* modal) {
  SDL_Event event;
  detail::EndSignals requests;
  if (SDL_WaitEventTimeout(&event, 10)) {
    do {
      if (event.type == SDL_QUIT) {
        ++requests.ends;
        continue;
      }
      const uint32_t id = event_window(event);
      auto found = state().windows.find(id);
      if (found == state().windows.end()) continue;
      if (modal && found->second != modal && held_by_modal(*modal, event)) continue;
      detail::dispatch_event(*found->second, event);
    } while (SDL_PollEvent(&event));
  }
  const detail::EndSignals signals = detail::take_end_signals();
  end_requested({requests.ends + signals.ends, requests.message_closes + signals.message_closes});
  detail::run_loop_tasks();
  // A copy: a window may close (and leave the table) during its turn.
  const auto windows = open_now();
  for (auto& [id, window] : windows) {
    if (state().windows.contains(id)) window->turn();
  }
}

}  // namespace

namespace detail {
void register_window(uint32_t id, WindowBase* window) { state().windows[id] = window; }
void unregister_window(uint32_t id) { state().windows.erase(id); }
std::vector<WindowBase*> open_windows() {
  std::vector<WindowBase*> windows;
  for (auto& [id, window] : state().windows) windows.push_back(window);
  return windows;
}
bool disabled_by_modal(const WindowBase& window) {
  return state().modal && state().modal != &window;
}
namespace {
// The SDL id of the window a new box belongs to (see owner_of); 0 when none.
uint32_t owner_id(const WindowBase& window) {
  // SDL numbers windows in the order they open: the newest other window is the active one.
  for (auto it = state().windows.rbegin(); it != state().windows.rend(); ++it) {
    if (it->second != &window && it->second->alive()) return it->first;
  }
  return 0;
}
}  // namespace
WindowBase* owner_of(const WindowBase& window) {
  auto found = state().windows.find(owner_id(window));
  return found == state().windows.end() ? nullptr : found->second;
}
void run_modal(WindowBase& window) {
  // Looked up again afterwards by its id: the owner may have gone while the box ran.
  const uint32_t owner = owner_id(window);
  WindowBase* outer = state().modal;
  state().modal = &window;
  while (window.alive() && !state().quit) pump(&window);
  state().modal = outer;
  if (state().quit) return;
  // As a Windows box does when it closes: its owner is active again and its focused control has
  // the keys. (Nothing else would hand the focus back: without a window manager, X leaves it
  // nowhere once the box's window is gone.)
  auto found = state().windows.find(owner);
  if (found != state().windows.end() && found->second->alive()) found->second->take_input_focus();
}
}  // namespace detail

namespace app {

platform::Status set_resource_zip(std::span<const uint8_t> bytes, std::string_view password) {
  auto skin = SkinArchive::open(bytes, password);
  if (!skin) return skin.error();
  state().skin = std::make_unique<SkinArchive>(std::move(*skin));
  return {};
}

const SkinArchive* skin() { return state().skin.get(); }

platform::Status open_display() {
  if (state().video) return {};
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The kit draws with cairo into the window's own surface, straight on the X window. SDL would
  // otherwise back that surface with an OpenGL texture and re-create the window at the first
  // paint: whoever found the first (a test's driver, the desktop) would hold a window that is
  // gone, and the new one would lose its place and its icon.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A window manager's close (WM_DELETE_WINDOW) reaches the window it names and nothing else. SDL
  // would turn the close of its last window into a quit as well, which the loop hands to every
  // window: a question that the close opened would be closed (cancelled) by that quit at once.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The kit takes the end signals itself: SDL knows nothing of the signal a posted close message
  // brings (and folds SIGTERMs that come close together into one quit), and it would let SIGHUP
  // end the program at once.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  detail::install_end_signal_handlers();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    return platform::Error{platform::win32::kNotSupported,
                           std::string("no display: ") + SDL_GetError()};
  }
  // SDL falls back to drivers that draw nowhere a person can see (offscreen, KMSDRM without a
  // session); only a desktop display counts, unless the user chose a driver on purpose.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  if (driver != "x11" && driver != "wayland" && !(chosen && *chosen)) {
    SDL_Quit();
    return platform::Error{platform::win32::kNotSupported,
                           "no display: no X11 or Wayland session (DISPLAY is not set)"};
  }
  if (driver == "x11") detail::install_x11_error_handler();
  state().video = true;
  return {};
}

int message_loop() {
  while (!state().quit) pump(nullptr);
  return state().quit_code;
}

void quit(int code) {
  state().quit = true;
  state().quit_code = code;
  // Nothing turns the loop any more: a box another thread asks for now is not shown.
  detail::end_loop_tasks();
}

void term() {
  state().skin.reset();
  detail::end_svg_worker();
  // The display stays open until the process ends: SDL's video shut-down unloads the X
  // extension libraries it opened, and whatever they cached would be lost to the leak check's
  // report as memory of an unknown module.
}

}  // namespace app
}  // namespace uikit
