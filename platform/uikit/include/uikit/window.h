// The kit's window on SDL2: a borderless window built from a layout of the skin, its message
// loop, notifications by control name ("click", "selectchanged", "timer"), per-control timers,
// the caption drag area, the "minbtn" button, tooltips, Tab focus and the display scale. Window
// messages of other threads and processes arrive through the machine's window table
// (platform/windows.h) and reach handle_custom_message on the window's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/windows.h"
#include "uikit/control.h"
#include "uikit/images.h"
#include "uikit/layout_parser.h"
#include "uikit/skin_archive.h"

namespace uikit {

struct Notification {
  std::string type;  // "click", "dblclick", "selectchanged", "timer"
  Control* sender = nullptr;
  uint64_t wparam = 0;  // the timer id for "timer"
};

// A notification map entry: (type, control name) to a handler; an empty name takes any control.
template <class T>
struct NotifyEntry {
  std::string_view type;
  std::string_view control;
  void (T::*handler)(const Notification&);
};

template <class T, size_t N>
bool dispatch_notification(const NotifyEntry<T> (&map)[N], T& target, const Notification& n) {
  for (const NotifyEntry<T>& entry : map) {
    if (entry.type != n.type) continue;
    if (!entry.control.empty() && (!n.sender || n.sender->name() != entry.control)) continue;
    (target.*entry.handler)(n);
    return true;
  }
  return false;
}

// Process set-up of the kit.
namespace app {
// Takes the skin as a ZIP archive in memory (a copy is kept); 13 for bytes that are no archive.
platform::Status set_resource_zip(std::span<const uint8_t> bytes, std::string_view password);
const SkinArchive* skin();
// Whether a display can be opened (SDL's video start-up); the reason when not.
platform::Status open_display();
// Runs the loop until quit() is called; returns its code.
int message_loop();
// Ends the loop for good. A box that another thread asks for from now on (or still waits for)
// is not shown: it gets the answer of a closed box (uikit/dialogs.h).
void quit(int code);
// Releases the shared resources (the skin, the display).
void term();
}  // namespace app

// DPI steps of the kit: 96, 120, 144, 168, 192; a value below 96 is used as it is.
int round_dpi(int dpi);

class WindowBase : public ControlHost {
 public:
  WindowBase();
  ~WindowBase() override;
  WindowBase(const WindowBase&) = delete;
  WindowBase& operator=(const WindowBase&) = delete;

  virtual std::string_view window_class_name() const = 0;
  virtual std::string_view skin_file() const = 0;
  // After the layout is built and before the window is shown.
  virtual void init_window() {}
  virtual void on_notify(const Notification&) {}
  // Window messages the kit does not know; `handled` stops the kit's own handling.
  virtual void handle_custom_message(uint32_t, uint64_t, int64_t, bool&) {}
  // The window is going away (after a close).
  virtual void on_destroy() {}
  // The system asks the window to close (the window manager's close, the session ending, a
  // close message another program posts); the default closes with code 0.
  virtual void on_close_request() { close(0); }
  // The system ends the program (SIGTERM, SIGINT, SIGHUP, the session ending); every window is
  // asked. The default
  // handles it as a close request.
  virtual void on_end_request() { on_close_request(); }
  // A key pressed in the window (an SDL key code), before the focused control sees it; true
  // when the window used it.
  virtual bool on_key(int32_t /*keycode*/) { return false; }
  // The mouse wheel turned over the window: notches away from the user are positive.
  virtual void on_wheel(int /*notches*/) {}

  // Builds the window from the skin file (or from `document` when given) and shows it.
  platform::Status create(std::string_view title);
  platform::Status create_from_document(LayoutDocument document, std::string_view title);
  bool alive() const;

  Control* find_control(std::string_view name);
  Control* find_sub_control(Control* parent, std::string_view name);
  std::vector<Control*> find_sub_controls_by_class(Control* parent, std::string_view class_name);

  // Posts a close with a return value; the window goes away on its own thread.
  void close(uint64_t code = 0);
  uint64_t close_code() const { return close_code_; }
  // Centres the window (at its scaled size) on the work area of its screen.
  void center();
  // Centres the window on `owner` (screen pixels), kept inside the work area.
  void center_on(const Rect& owner);
  // The large and small icon from the program's icon group resource `resource_id`, in the sizes
  // of the window's display scale.
  platform::Status set_icon(uint32_t resource_id);
  void minimize();
  // Makes the window transient for and modal to `owner`, as a Windows box is owned by its window:
  // a window manager then keeps it above the owner and hands it the keys when the owner is
  // clicked. Before the window is shown (init_window), as window managers read both at the map.
  // Owned this way, the window also stands above its owner whenever the owner is raised, and it
  // is marked as a dialog that a taskbar does not list.
  void set_modal_owner(const WindowBase& owner);
  // Restores the window when minimised and raises it with the windows it owns (bring_to_front);
  // another program's SetForegroundWindow on the window does the same (WM_ACTIVATE).
  void bring_to_front();
  // Raises the window with the windows it owns above it, in their order (a box over a box above
  // that box), and gives the desktop's input focus to the topmost of them, with or without a
  // window manager: the keys reach the window's focused control (as the owner of a box gets it
  // back when the box closes), or its open box.
  void take_input_focus();
  void set_title(std::string_view title);
  // Draws now instead of at the next loop turn (UpdateWindow).
  void update_now();

  // The window's entry in the machine's window table, for messages of other threads.
  platform::windows::Hwnd hwnd() const { return hwnd_; }
  // The effective DPI of the monitor that holds the window (96 when unknown).
  int monitor_dpi() const;
  // Applies a DPI; one at which the window would not fit its screen's work area steps down to
  // the largest DPI step that fits.
  void set_dpi(int dpi);
  double scale() const { return scale_; }
  // Gives the window a new size in layout pixels (scaled like the layout's own size).
  void resize(int width, int height);
  // Where the window lies on the screen, in screen pixels.
  Rect screen_rect() const;
  // The work area (the screen less the desktop's panels) of the screen that holds the window.
  Rect work_area() const;
  // The size in window pixels of a text in one of the window's fonts, wrapped at `wrap_width`
  // window pixels (0: not wrapped).
  Size text_size(const std::string& text, int font, int wrap_width) const;
  // Position of a control's centre on the screen, for the window's own tests and the demo.
  std::pair<int, int> screen_point(const Control& control) const;

  // ControlHost.
  void invalidate() override { dirty_ = true; }
  void relayout() override { relayout_ = true; dirty_ = true; }
  void notify(Control& sender, std::string_view type, uint64_t wparam) override;
  void start_timer(Control& control, uint32_t id, uint32_t interval_ms) override;
  void kill_timer(Control& control, uint32_t id) override;
  void focus(Control* control) override;
  void forget(Control& subtree) override;
  // The control that holds the keyboard focus; null when none.
  Control* focused_control() const;

  struct Impl;
  // One loop turn for this window (used by the kit's loop): messages, timers, painting.
  void turn();
  // Runs the messages queued for the window in the machine's window table (used by the kit's
  // loop, also at once when the signal of a posted close message arrives).
  void take_machine_messages();
  Impl& impl() { return *impl_; }

 private:
  void destroy();
  void paint();
  void layout_now();

  std::unique_ptr<Impl> impl_;
  platform::windows::Hwnd hwnd_ = 0;
  double scale_ = 1.0;
  bool dirty_ = true, relayout_ = true;
  uint64_t close_code_ = 0;
};

}  // namespace uikit
