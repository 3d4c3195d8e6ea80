/*
 * Runs a borderless SDL window that draws a laid-out control tree into an offscreen cairo surface
 * and copies that surface onto the window. WindowBase holds the public calls and Impl holds the
 * per-window state: the SDL window, the layout document, images, timers and the mouse and focus
 * pointers into the control tree. The loop passes SDL events in through dispatch_event to
 * Impl::handle, which hit-tests the tree and drives hover, press, click, keys and focus. turn() is
 * the per-pass step: it polls machine messages, fires due timers, destroys a window whose close is
 * pending, shows a tooltip once hovering has lasted long enough, and repaints when dirty. Windows
 * are registered by SDL id, so owned windows can be found and raised above their owner.
 */
#include "uikit/window.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"
#include "platform/errors.h"
#include "uikit/layout.h"
#include "uikit/painter.h"
#include "uikit/placement.h"
#include "uikit/surfaces.h"
#include "window_icon.h"
#include "window_registry.h"
#include "x11_dpi.h"
#include "x11_modal.h"
#include "x11_position.h"

namespace uikit {
namespace {

// turn() takes machine messages for a window with a machine handle at most once per this many
// milliseconds.
constexpr uint64_t kMachinePollMs = 50;
// A control must stay hot this long, counted from hover_since, before turn() shows its tooltip.
constexpr uint64_t kTooltipDelayMs = 500;

// Only differences of these values are used (timers, hover, polling), so the clock's epoch does
// not matter.
uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   platform::clock().steady_now().time_since_epoch())
                                   .count());
}

// A repeating notification. `due` is the absolute now_ms of the next firing; after firing it
// becomes now + interval, so a late turn does not catch up. Example: interval 100 started at 1000
// gives due 1100; a turn at 1130 fires once and sets due to 1230.
struct Timer {
  Control* control;
  uint32_t id;
  uint32_t interval;
  uint64_t due;
};

// Lets unique_ptr release a cairo surface through cairo's own reference drop.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The deepest shown control under (x, y) that takes the mouse; floating controls first.
Control* hit(Control& control, int x, int y) {
  // A hidden control, or one with an empty rect, hides its whole subtree, even children whose own
  // rects contain the point.
  if (!control.visible() || control.rect().empty()) return nullptr;
  const auto& children = control.children();
  // Children are searched last to first, so of two overlapping siblings the later one wins;
  // floating children get a pass of their own first and so win over any non-floating sibling.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if ((*it)->floating()) {
      if (Control* found = hit(**it, x, y)) return found;
    }
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (!(*it)->floating()) {
      if (Control* found = hit(**it, x, y)) return found;
    }
  }
  // A control is its own hit only when none of its children was. A control with a tooltip counts
  // even when not interactive, so hovering it can make it hot, while mouse_down still ignores it.
  if (control.interactive() && control.rect().contains(x, y)) return &control;
  if (!control.tooltip().empty() && control.rect().contains(x, y)) return &control;
  return nullptr;
}

// Whether `control` is `root` or lies below it.
bool within(const Control& root, const Control* control) {
  // Walks up the parent links; a null `control` gives false.
  for (const Control* c = control; c; c = c->parent()) {
    if (c == &root) return true;
  }
  return false;
}

// Depth-first, parent before children, which is the order Tab walks; a hidden or empty subtree
// adds nothing.
void collect_tab_stops(Control& control, std::vector<Control*>& out) {
  if (!control.visible() || control.rect().empty()) return;
  if (control.tab_stop() && control.enabled() && control.interactive()) out.push_back(&control);
  for (auto& child : control.children()) collect_tab_stops(*child, out);
}

// Declared here because its body needs Impl, which is defined below.
SDL_HitTestResult SDLCALL caption_hit_test(SDL_Window*, const SDL_Point* point, void* data);

// KMOD_SHIFT and KMOD_CTRL each cover the left and right keys, so either side counts; every other
// modifier is dropped.
uint32_t held_modifiers(uint16_t mod) {
  return ((mod & KMOD_SHIFT) ? kShiftHeld : 0) | ((mod & KMOD_CTRL) ? kCtrlHeld : 0);
}

}  // namespace

// Per-window state. The Control pointers in it do not own anything: they point into document's
// tree, and WindowBase::forget clears them before a subtree goes.
struct WindowBase::Impl {
  WindowBase* owner = nullptr;
  SDL_Window* window = nullptr;
  uint32_t window_id = 0;
  // The SDL id of the window this one belongs to (set_modal_owner); 0 when none.
  uint32_t owner_id = 0;
  LayoutDocument document;
  std::unique_ptr<ImageStore> images;
  // The offscreen canvas; paint() recreates it only when the client size changes.
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
  std::vector<Timer> timers;
  // hot is the control under the mouse, pushed is the control left-pressed until the button is
  // released, and focused receives keys and text.
  Control* hot = nullptr;
  Control* pushed = nullptr;
  Control* focused = nullptr;
  // The control being activated by a click, so a second click can follow as "dblclick"; cleared
  // when a click handler removes it.
  Control* clicked = nullptr;
  // The last mouse position in window pixels, -1 until the first motion; the tooltip is drawn
  // relative to it.
  int mouse_x = -1, mouse_y = -1;
  // Reset whenever hot changes, so the tooltip delay counts from the moment the current control
  // became hot.
  uint64_t hover_since = 0;
  bool tooltip_shown = false;
  uint64_t last_poll = 0;
  // Set by close(); turn() destroys the window only after the current pass's timers, never inside
  // the caller of close().
  bool close_pending = false;
  bool destroyed = false;

  // The window's size in pixels is its layout size times the scale, rounded. Example: 400 x 300 at
  // scale 1.25 gives 500 x 375.
  Rect client() const {
    return {0, 0, static_cast<int>(std::lround(document.window.width * owner->scale_)),
            static_cast<int>(std::lround(document.window.height * owner->scale_))};
  }

  // The window's top left corner on the screen, as the display server has it (x11_position.h
  // says why SDL's cached position is not enough).
  std::pair<int, int> origin() const {
    int x = 0, y = 0;
    if (!window) return {x, y};
    if (!detail::x11_window_origin(window, x, y)) SDL_GetWindowPosition(window, &x, &y);
    return {x, y};
  }

  // The caption's left and top are offsets from the client's corner, its right is an inset from
  // the right edge, and its bottom is a height from the top. Example: client width 500 and a
  // scaled caption {0, 0, 40, 30} give a drag band from x 0 to 460 and y 0 to 30. An interactive
  // control inside that band keeps its clicks.
  bool in_caption(int x, int y) {
    const Rect c = document.window.caption.scaled(owner->scale_);
    const Rect area = client();
    const Rect drag{area.left + c.left, area.top + c.top, area.right - c.right,
                    area.top + c.bottom};
    if (!drag.contains(x, y)) return false;
    Control* over = document.root ? hit(*document.root, x, y) : nullptr;
    return !over || !over->interactive();
  }

  // hot follows the mouse even onto a disabled control, so its tooltip can still show, but only an
  // enabled control gets the hot look. A visible tooltip is hidden and the window repainted to
  // erase it.
  void set_hot(Control* control) {
    if (control == hot) return;
    if (hot) hot->set_hot(false);
    hot = control;
    if (hot && hot->enabled()) hot->set_hot(true);
    hover_since = now_ms();
    if (tooltip_shown) owner->invalidate();
    tooltip_shown = false;
  }

  // Only an enabled, interactive control can be pressed. Tab stops and rich edits take focus
  // before mouse_press, so the control already sees itself focused; other controls leave the focus
  // where it was.
  void mouse_down(int x, int y) {
    Control* over = document.root ? hit(*document.root, x, y) : nullptr;
    if (!over || !over->interactive() || !over->enabled()) return;
    pushed = over;
    over->set_pushed(true);
    if (over->tab_stop() || over->is(Kind::RichEdit)) owner->focus(over);
    over->mouse_press(x, y, held_modifiers(SDL_GetModState()));
  }

  // Releasing outside the pressed control, or after it became disabled or hidden, cancels the
  // click; pushed is cleared in every case.
  void mouse_up(int x, int y, int clicks) {
    Control* was = pushed;
    pushed = nullptr;
    if (!was) return;
    was->set_pushed(false);
    if (!was->rect().contains(x, y) || !was->enabled() || !was->shown()) return;
    if (was->name() == "minbtn") owner->minimize();
    // clicked is set before activate so that forget() can clear it when a handler removes the
    // control; "dblclick" then goes only to a control that is still there. SDL counts clicks, so a
    // third quick click (3) sends no "dblclick".
    clicked = was;
    was->activate();
    if (clicked && clicks == 2) owner->notify(*clicked, "dblclick", 0);
    clicked = nullptr;
  }

  // Any press inside the window activates it, as on Windows: a window manager gives it the keys
  // of its own, and without one (after it has exited, too) nobody else would. A window a modal
  // one disables is never activated: the loop brings the modal window forward instead.
  void activate_on_press() {
    if (SDL_GetKeyboardFocus() != window && !detail::disabled_by_modal(*owner)) {
      owner->take_input_focus();
    }
  }

  void wheel(const SDL_MouseWheelEvent& w) {
    // With flipped scrolling SDL reports y inverted, so negating it gives one meaning for both
    // settings; a purely horizontal scroll (y of 0) is ignored.
    const int notches = w.direction == SDL_MOUSEWHEEL_FLIPPED ? -w.y : w.y;
    if (notches != 0) owner->on_wheel(notches);
  }

  // Wraps around at both ends. When nothing, or a non-stop, has focus, the first stop is chosen
  // even for Shift+Tab. Example: 3 stops with focus on stop 0, backwards: (0 + 3 - 1) % 3 = 2.
  void tab(bool backwards) {
    std::vector<Control*> stops;
    if (document.root) collect_tab_stops(*document.root, stops);
    if (stops.empty()) return;
    auto at = std::find(stops.begin(), stops.end(), focused);
    size_t index = 0;
    if (at != stops.end()) {
      const size_t current = static_cast<size_t>(at - stops.begin());
      index = backwards ? (current + stops.size() - 1) % stops.size() : (current + 1) % stops.size();
    }
    owner->focus(stops[index]);
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_MOUSEMOTION:
        mouse_x = event.motion.x;
        mouse_y = event.motion.y;
        set_hot(document.root ? hit(*document.root, mouse_x, mouse_y) : nullptr);
        // The pressed control receives every move until release, also outside its rect.
        if (pushed) pushed->mouse_drag(mouse_x, mouse_y);
        break;
      case SDL_MOUSEBUTTONDOWN:
        // Any button activates the window; only the left one presses controls.
        activate_on_press();
        if (event.button.button == SDL_BUTTON_LEFT) mouse_down(event.button.x, event.button.y);
        break;
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT) {
          mouse_up(event.button.x, event.button.y, event.button.clicks);
        }
        break;
      case SDL_MOUSEWHEEL: wheel(event.wheel); break;
      case SDL_KEYDOWN:
        // A true result from on_key consumes the key: neither Tab handling nor the focused control
        // sees it.
        if (owner->on_key(event.key.keysym.sym)) break;
        if (event.key.keysym.sym == SDLK_TAB) {
          tab((event.key.keysym.mod & KMOD_SHIFT) != 0);
        } else if (focused && focused->can_take_focus()) {
          (void)focused->key(event.key.keysym.sym, held_modifiers(event.key.keysym.mod));
        }
        break;
      case SDL_TEXTINPUT:
        if (focused && focused->can_take_focus()) focused->text_input(event.text.text);
        break;
      case SDL_WINDOWEVENT:
        // A press on the caption starts the window manager's move (caption_hit_test) and reaches
        // the kit as this event alone, no button-down.
        if (event.window.event == SDL_WINDOWEVENT_HIT_TEST) activate_on_press();
        // Leaving the window clears hot, so no hover look or tooltip remains.
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) set_hot(nullptr);
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) owner->on_close_request();
        // Every window event repaints, whichever it is.
        owner->invalidate();
        break;
      default: break;
    }
  }
};

namespace {
SDL_HitTestResult SDLCALL caption_hit_test(SDL_Window*, const SDL_Point* point, void* data) {
  // `data` is the Impl registered with SDL_SetWindowHitTest in create_from_document, which lives
  // as long as its WindowBase.
  auto* impl = static_cast<WindowBase::Impl*>(data);
  // A disabled window does not move, as on Windows: a window manager would take the caption's
  // drag from SDL before the loop could hold the click back.
  if (detail::disabled_by_modal(*impl->owner)) return SDL_HITTEST_NORMAL;
  return impl->in_caption(point->x, point->y) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

// `window` and the open windows it owns, each owned window's own after it: the order in which
// they stand from the bottom up.
void collect_family(WindowBase& window, std::vector<WindowBase*>& out) {
  // Recursion follows owner_id links; a window without an owner (owner_id 0) never counts as
  // owned.
  out.push_back(&window);
  for (WindowBase* other : detail::open_windows()) {
    if (other != &window && other->alive() && other->impl().owner_id != 0 &&
        other->impl().owner_id == window.impl().window_id) {
      collect_family(*other, out);
    }
  }
}
}  // namespace

// Snaps down to the nearest of 192, 168, 144, 120 or 96; values below 96 pass through unchanged.
// Examples: 110 gives 96, 150 gives 144, 250 gives 192.
int round_dpi(int dpi) {
  if (dpi < 96) return dpi;
  for (int step : {192, 168, 144, 120}) {
    if (dpi >= step) return step;
  }
  return 96;
}

// Impl needs the back-pointer for scale_, invalidate and the other window calls.
WindowBase::WindowBase() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

// destroy() does nothing when the window was already destroyed or never created.
WindowBase::~WindowBase() { destroy(); }

platform::Status WindowBase::create(std::string_view title) {
  const SkinArchive* skin = app::skin();
  // Without a loaded skin there is no layout to parse.
  if (!skin) return platform::Error{platform::win32::kFileNotFound, "uikit: no skin"};
  auto document = parse_layout(*skin, skin_file());
  if (!document) return document.error();
  return create_from_document(std::move(*document), title);
}

platform::Status WindowBase::create_from_document(LayoutDocument document,
                                                  std::string_view title) {
  // The display is opened before any SDL window call.
  if (auto opened = app::open_display(); !opened) return opened;
  impl_->document = std::move(document);
  // Images are loaded from the skin. The root is given its host before the first layout, so
  // controls can reach the window.
  impl_->images = std::make_unique<ImageStore>(app::skin());
  impl_->document.root->set_host(this);
  const auto& w = impl_->document.window;
  // Created hidden and borderless at the layout size, at least 1 x 1; moving happens through
  // caption_hit_test. It is shown only after init_window and the first layout.
  impl_->window = SDL_CreateWindow(std::string(title).c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, std::max(1, w.width),
                                   std::max(1, w.height), SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (!impl_->window) {
    return platform::Error{platform::win32::kNotEnoughMemory,
                           std::string("uikit: SDL_CreateWindow: ") + SDL_GetError()};
  }
  impl_->window_id = SDL_GetWindowID(impl_->window);
  (void)SDL_SetWindowHitTest(impl_->window, caption_hit_test, impl_.get());
  // hwnd_ stays 0 when the machine window cannot be made; turn() then polls no messages, and the
  // title and foreground calls skip it.
  auto hwnd = platform::windows::create_window(window_class_name(), title);
  hwnd_ = hwnd ? *hwnd : 0;
  // Registering by SDL id lets dispatch and collect_family find this window.
  detail::register_window(impl_->window_id, this);
  init_window();
  layout_now();
  SDL_ShowWindow(impl_->window);
  SDL_StartTextInput();
  // The first frame is drawn right away rather than waiting for the next turn.
  paint();
  return {};
}

bool WindowBase::alive() const { return impl_->window && !impl_->destroyed; }

Control* WindowBase::find_control(std::string_view name) {
  return impl_->document.root ? impl_->document.root->find(name) : nullptr;
}

Control* WindowBase::find_sub_control(Control* parent, std::string_view name) {
  return parent ? parent->find(name) : nullptr;
}

std::vector<Control*> WindowBase::find_sub_controls_by_class(Control* parent,
                                                             std::string_view class_name) {
  return parent ? parent->find_all_of_class(class_name) : std::vector<Control*>{};
}

void WindowBase::close(uint64_t code) {
  // Only the first close while pending counts, and its code is the one kept.
  if (!alive() || impl_->close_pending) return;
  impl_->close_pending = true;
  close_code_ = code;
}

void WindowBase::center() { center_on(work_area()); }

void WindowBase::center_on(const Rect& owner) {
  if (!impl_->window) return;
  const Rect area = impl_->client();
  const Rect at = place_window(owner, area.width(), area.height(), work_area());
  SDL_SetWindowPosition(impl_->window, at.left, at.top);
}

platform::Status WindowBase::set_icon(uint32_t resource_id) {
  return detail::set_window_icon(impl_->window, resource_id, scale_);
}

void WindowBase::minimize() {
  if (impl_->window) SDL_MinimizeWindow(impl_->window);
}

// owner_id makes collect_family count this window as owned, so take_input_focus stacks it above
// its owner.
void WindowBase::set_modal_owner(const WindowBase& owner) {
  if (!impl_->window || !owner.impl_->window) return;
  (void)SDL_SetWindowModalFor(impl_->window, owner.impl_->window);
  impl_->owner_id = owner.impl_->window_id;
  (void)detail::x11_mark_modal(impl_->window);
}

void WindowBase::bring_to_front() {
  if (!alive()) return;
  SDL_RestoreWindow(impl_->window);
  take_input_focus();
}

void WindowBase::take_input_focus() {
  if (!alive()) return;
  // As on Windows, an owned window stands above its owner whenever the owner is raised. A window
  // manager keeps a transient window above its owner; without one (or after it has exited) the
  // X server stacks only what it is told.
  std::vector<WindowBase*> family;
  collect_family(*this, family);
  for (WindowBase* window : family) {
    SDL_RaiseWindow(window->impl_->window);
    if (window->hwnd_) (void)platform::windows::set_foreground(window->hwnd_);
  }
  // The topmost takes the desktop's input focus itself, with or without a window manager (whose
  // focus the raise asks for as well): without one nobody else would give it, and SDL decides
  // only at its start whether one runs.
  (void)detail::x11_take_focus(family.back()->impl_->window);
}

void WindowBase::set_title(std::string_view title) {
  if (impl_->window) SDL_SetWindowTitle(impl_->window, std::string(title).c_str());
  if (hwnd_) (void)platform::windows::set_title(hwnd_, title);
}

void WindowBase::update_now() { paint(); }

// Asks X11 first, then SDL's horizontal DPI for the window's display, and falls back to 96.
int WindowBase::monitor_dpi() const {
  if (!impl_->window) return 96;
  if (const int dpi = detail::x11_screen_dpi(impl_->window); dpi > 0) return dpi;
  const int display = SDL_GetWindowDisplayIndex(impl_->window);
  float hdpi = 0;
  if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) != 0 || hdpi <= 0) {
    return 96;
  }
  return static_cast<int>(std::lround(hdpi));
}

// Once the window exists, fitting_dpi may lower the DPI so that the window fits the work area. The
// scale is dpi / 96, so 144 gives 1.5; an unchanged scale returns before any resize or relayout.
void WindowBase::set_dpi(int dpi) {
  const auto& w = impl_->document.window;
  if (impl_->window) dpi = fitting_dpi(dpi, w.width, w.height, work_area());
  const double scale = dpi / 96.0;
  if (scale == scale_) return;
  scale_ = scale;
  if (impl_->window) {
    const Rect area = impl_->client();
    SDL_SetWindowSize(impl_->window, area.width(), area.height());
  }
  relayout();
}

// Width and height are layout units; the window gets their scaled size, at least 1 x 1.
void WindowBase::resize(int width, int height) {
  auto& w = impl_->document.window;
  if (width == w.width && height == w.height) return;
  w.width = width;
  w.height = height;
  if (impl_->window) {
    const Rect area = impl_->client();
    SDL_SetWindowSize(impl_->window, std::max(1, area.width()), std::max(1, area.height()));
  }
  relayout();
}

Rect WindowBase::screen_rect() const {
  if (!impl_->window) return {};
  const auto [x, y] = impl_->origin();
  const Rect area = impl_->client();
  return {x, y, x + area.width(), y + area.height()};
}

// Uses the display's usable bounds, then its full bounds, and as a last resort the client rect at
// 0, 0.
Rect WindowBase::work_area() const {
  const int display = impl_->window ? std::max(0, SDL_GetWindowDisplayIndex(impl_->window)) : 0;
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(display, &r) != 0 && SDL_GetDisplayBounds(display, &r) != 0) {
    return impl_->client();
  }
  return {r.x, r.y, r.x + r.w, r.y + r.h};
}

Size WindowBase::text_size(const std::string& text, int font, int wrap_width) const {
  return measure_text(impl_->document, scale_, text, font, wrap_width);
}

// The center of the control in screen coordinates, halved with integer division.
std::pair<int, int> WindowBase::screen_point(const Control& control) const {
  const auto [x, y] = impl_->origin();
  const Rect r = control.rect();
  return {x + (r.left + r.right) / 2, y + (r.top + r.bottom) / 2};
}

void WindowBase::notify(Control& sender, std::string_view type, uint64_t wparam) {
  on_notify(Notification{std::string(type), &sender, wparam});
}

// Starting a timer again with the same control and id replaces the old one; the first firing comes
// one interval from now.
void WindowBase::start_timer(Control& control, uint32_t id, uint32_t interval_ms) {
  kill_timer(control, id);
  impl_->timers.push_back({&control, id, interval_ms, now_ms() + interval_ms});
}

void WindowBase::kill_timer(Control& control, uint32_t id) {
  std::erase_if(impl_->timers,
                [&](const Timer& t) { return t.control == &control && t.id == id; });
}

// Null clears focus. A control that cannot take focus is refused, and the old focus stays.
void WindowBase::focus(Control* control) {
  if (control && !control->can_take_focus()) return;
  if (control == impl_->focused) return;
  if (impl_->focused) impl_->focused->set_focused_state(false);
  impl_->focused = control;
  if (control) control->set_focused_state(true);
}

// Drops the window's pointers to `subtree` or anything below it, including its timers.
// focus(nullptr) clears the old control's focused state as well.
void WindowBase::forget(Control& subtree) {
  Impl& i = *impl_;
  if (within(subtree, i.hot)) i.hot = nullptr;
  if (within(subtree, i.pushed)) i.pushed = nullptr;
  if (within(subtree, i.clicked)) i.clicked = nullptr;
  if (within(subtree, i.focused)) focus(nullptr);
  std::erase_if(i.timers, [&](const Timer& t) { return within(subtree, t.control); });
}

Control* WindowBase::focused_control() const { return impl_->focused; }

// relayout() only sets relayout_; the work is done here, at the latest by the next paint.
void WindowBase::layout_now() {
  layout_document(impl_->document, scale_);
  relayout_ = false;
}

void WindowBase::paint() {
  if (!alive()) return;
  if (relayout_) layout_now();
  const Rect area = impl_->client();
  // The canvas is rebuilt only when the client size differs, for example after set_dpi or resize.
  if (!impl_->surface || cairo_image_surface_get_width(impl_->surface.get()) != area.width() ||
      cairo_image_surface_get_height(impl_->surface.get()) != area.height()) {
    impl_->surface.reset(new_image_surface(CAIRO_FORMAT_ARGB32, area.width(), area.height()));
  }
  // When the surface cannot be made, nothing is drawn and dirty_ stays set.
  if (!impl_->surface) return;
  cairo_t* cr = cairo_create(impl_->surface.get());
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    return;
  }
  // White background under the whole tree.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  {
    // The painter may draw on a context of its own once one control's drawing failed: it is
    // gone before the surface is flushed.
    Painter painter(cr, *impl_->images, impl_->document.fonts, impl_->document.default_font,
                    scale_);
    painter.paint_tree(*impl_->document.root);
    // The tooltip sits 20 scaled pixels below the mouse, kept within the client area.
    if (impl_->tooltip_shown && impl_->hot && !impl_->hot->tooltip().empty()) {
      const auto& w = impl_->document.window;
      painter.draw_tooltip(impl_->hot->tooltip(), impl_->mouse_x,
                           impl_->mouse_y + static_cast<int>(20 * scale_), w.tooltip_background,
                           w.tooltip_text, area);
    }
  }
  cairo_destroy(cr);
  // Flushed before SDL reads cairo's pixels. Both formats are native-order 32-bit ARGB words, so
  // the SDL surface only wraps cairo's data and is freed after the blit.
  cairo_surface_flush(impl_->surface.get());
  SDL_Surface* target = SDL_GetWindowSurface(impl_->window);
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
      cairo_image_surface_get_data(impl_->surface.get()), area.width(), area.height(), 32,
      cairo_image_surface_get_stride(impl_->surface.get()), SDL_PIXELFORMAT_ARGB8888);
  if (target && source) {
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(impl_->window);
  }
  if (source) SDL_FreeSurface(source);
  // Cleared even when the blit could not be made, so a failed frame is not retried until something
  // else marks the window dirty.
  dirty_ = false;
}

void WindowBase::turn() {
  if (!alive()) return;
  const uint64_t now = now_ms();
  // last_poll starts at 0, so the first turn polls.
  if (hwnd_ && now - impl_->last_poll >= kMachinePollMs) take_machine_messages();
  // Each due timer fires once per turn however many intervals were missed, and firing stops as
  // soon as a handler closes the window.
  for (size_t i = 0; i < impl_->timers.size() && !impl_->close_pending; ++i) {
    Timer& timer = impl_->timers[i];
    if (timer.due > now) continue;
    timer.due = now + timer.interval;
    // Control and id are copied first: a handler's start_timer or kill_timer can reallocate or
    // shift the vector and leave `timer` dangling.
    Control* control = timer.control;
    const uint32_t id = timer.id;
    notify(*control, "timer", id);
  }
  if (impl_->close_pending) {
    destroy();
    return;
  }
  // The tooltip is shown once per hover; set_hot hides it again when hot changes.
  if (impl_->hot && !impl_->tooltip_shown && !impl_->hot->tooltip().empty() &&
      now - impl_->hover_since >= kTooltipDelayMs) {
    impl_->tooltip_shown = true;
    dirty_ = true;
  }
  if (dirty_) paint();
}

void WindowBase::take_machine_messages() {
  if (!alive() || !hwnd_) return;
  impl_->last_poll = now_ms();
  auto messages = platform::windows::take_messages(hwnd_);
  if (!messages) return;
  for (const auto& m : *messages) {
    // Messages that come after a close or destroy are still taken from the queue but ignored.
    if (!alive() || impl_->close_pending) continue;
    if (m.message == platform::windows::kWmClose) {
      on_close_request();
      continue;
    }
    // An activation with nonzero wparam raises this window and its owned windows and takes focus.
    if (m.message == platform::windows::kWmActivate && m.wparam != 0) {
      bring_to_front();
      continue;
    }
    bool handled = false;
    handle_custom_message(m.message, m.wparam, m.lparam, handled);
  }
}

// Idempotent. Timers go and the window is unregistered before the SDL window is destroyed, and
// on_destroy runs last, when alive() is already false.
void WindowBase::destroy() {
  if (!impl_->window || impl_->destroyed) return;
  impl_->destroyed = true;
  impl_->timers.clear();
  detail::unregister_window(impl_->window_id);
  if (hwnd_) (void)platform::windows::destroy_window(hwnd_);
  SDL_DestroyWindow(impl_->window);
  impl_->window = nullptr;
  on_destroy();
}

namespace detail {
// The loop's entry into a window's event handling.
void dispatch_event(WindowBase& window, const SDL_Event& event) { window.impl().handle(event); }
}  // namespace detail

}  // namespace uikit
