/*
 * Holds the control tree behind the kit's layouts. Attributes from layout text fill each control's
 * fields, and each control owns its children. The host pointer is copied down the whole subtree,
 * so that changes to size or visibility ask the host for a relayout and changes to look ask it for
 * a repaint. A control that becomes hidden, disabled or sits on an unselected tab page gives up
 * the keyboard focus. Buttons, options and progress bars report clicks and selection changes to
 * the host, and create_control makes a control from its class name.
 */
#include "uikit/control.h"

#include <algorithm>

namespace uikit {
namespace {

// Used where an attribute has a default: an unreadable "Tag" gives 0 and an unreadable "font"
// gives -1.
int int_or(std::string_view text, int fallback) { return parse_int(text).value_or(fallback); }

// SDL's key codes for the keys a button uses (kept here so controls need no SDL).
constexpr int32_t kKeyReturn = '\r';
// SDL keycodes for keys that type no character have bit 30 set over the scancode number.
constexpr int32_t kKeyKeypadEnter = (1 << 30) | 88;
constexpr int32_t kKeySpace = ' ';

// Whether `control` or one of its descendants holds the keyboard focus.
bool holds_focus(const Control& control) {
  if (control.focused()) return true;
  for (const auto& child : control.children()) {
    if (holds_focus(*child)) return true;
  }
  return false;
}

// A control that can no longer be reached (hidden, disabled, on a page not shown) gives up the
// focus, so keys never go to it.
void release_focus(Control& control) {
  // Without a host there is nothing to release. The host is handed nullptr only when the focus
  // lies somewhere inside this subtree.
  if (control.host() && holds_focus(control)) control.host()->focus(nullptr);
}

}  // namespace

Control::~Control() = default;

// Names are matched exactly, case included, and unknown names are ignored. Most fields fall back
// to 0 or an empty Rect when the value cannot be parsed; textcolor keeps its previous colour
// instead.
void Control::set_attribute(std::string_view name, std::string_view value) {
  const std::string v(value);
  if (name == "name") name_ = v;
  else if (name == "text") text_ = v;
  else if (name == "userdata") user_data_ = v;
  else if (name == "tooltip") tooltip_ = v;
  else if (name == "visible") visible_ = parse_bool(value);
  else if (name == "enabled") enabled_ = parse_bool(value);
  else if (name == "width") fixed_width_ = parse_length(value).value_or(0);
  else if (name == "height") fixed_height_ = parse_length(value).value_or(0);
  else if (name == "padding") padding_ = parse_rect(value).value_or(Rect{});
  else if (name == "float") floating_ = parse_bool(value);
  else if (name == "pos") {
    // A pos that has a positive width or height fills fixed_width_ or fixed_height_ only when that
    // is still 0. A width set earlier therefore survives, and a width set later overrides it.
    float_pos_ = parse_rect(value).value_or(Rect{});
    if (float_pos_.width() > 0 && fixed_width_ == 0) fixed_width_ = float_pos_.width();
    if (float_pos_.height() > 0 && fixed_height_ == 0) fixed_height_ = float_pos_.height();
  } else if (name == "horzpaddingcenter") horz_center_ = parse_bool(value);
  else if (name == "vertpaddingcenter") vert_center_ = parse_bool(value);
  else if (name == "floatalign") float_align_ = v;
  else if (name == "TabSuppot") tab_stop_ = parse_bool(value);
  else if (name == "Tag") tag_ = int_or(value, 0);
  else if (name == "font") font_ = int_or(value, -1);
  else if (name == "textcolor") text_color_ = parse_color(value).value_or(text_color_);
  else if (name == "bkcolor") bk_color_ = parse_color(value).value_or(0);
  else if (name == "bordercolor") border_color_ = parse_color(value).value_or(0);
  else if (name == "bordersize") {
    // A value that parse_rect rejects is read as one length for every side: a length of 2 becomes
    // {2,2,2,2}.
    if (auto rect = parse_rect(value)) border_size_ = *rect;
    else { const int s = parse_length(value).value_or(0); border_size_ = {s, s, s, s}; }
  } else if (name == "borderround") border_round_ = parse_length(value).value_or(0);
  else if (name == "bkimage") bk_image_ = v;
  else if (name == "align") align_ = v;
  else if (name == "valign") valign_ = v;
  else if (name == "textpadding") text_padding_ = parse_rect(value).value_or(Rect{});
}

// The parent and host are set before ownership moves into children_, so the whole new subtree
// shares this control's host. The returned pointer stays owned by this control.
Control* Control::add(std::unique_ptr<Control> child) {
  child->parent_ = this;
  child->set_host(host_);
  children_.push_back(std::move(child));
  if (host_) host_->relayout();
  return children_.back().get();
}

// Focus is released and the host forgets each child while the child still exists, that is, before
// clear() destroys it.
void Control::remove_all() {
  for (auto& child : children_) {
    release_focus(*child);
    if (host_) host_->forget(*child);
  }
  children_.clear();
  if (host_) host_->relayout();
}

// Searches depth-first in pre-order, this control included, so with duplicate names the first one
// in child order wins.
Control* Control::find(std::string_view name) {
  if (name_ == name) return this;
  for (auto& child : children_) {
    if (Control* found = child->find(name)) return found;
  }
  return nullptr;
}

// Leaves this control out and returns matches in pre-order, a parent before its descendants.
std::vector<Control*> Control::find_all_of_class(std::string_view class_name) {
  std::vector<Control*> found;
  for (auto& child : children_) {
    if (child->class_name() == class_name) found.push_back(child.get());
    auto below = child->find_all_of_class(class_name);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

// Recursive, so a subtree built without a host gets one as soon as it is added.
void Control::set_host(ControlHost* host) {
  host_ = host;
  for (auto& child : children_) child->set_host(host);
}

// Returns early when nothing changed, which avoids a relayout for unchanged text.
void Control::set_text(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  if (host_) host_->relayout();
}

// The focus is released before the relayout, so the host never lays out a hidden control that
// still has keys.
void Control::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (!visible_) release_focus(*this);
  if (host_) host_->relayout();
}

// Walks up to the root. A control is hidden when any ancestor is hidden, or when a non-floating
// ancestor is not the selected page of its TabLayout; floating pages stay shown whatever page is
// selected.
bool Control::shown() const {
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
    const Control* parent = c->parent_;
    if (parent && parent->is(Kind::TabLayout) && !c->floating() &&
        static_cast<const TabLayout*>(parent)->selected_page() != c) {
      return false;
    }
  }
  return true;
}

// Invalidates rather than relayouts, because enabled state changes only how the control is drawn.
void Control::set_enabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!enabled_) release_focus(*this);
  invalidate();
}

// Does nothing without a host, or when the control is disabled or not shown.
void Control::set_focus() {
  if (host_ && can_take_focus()) host_->focus(this);
}

bool Control::can_take_focus() const { return enabled_ && shown(); }

void Control::set_focused_state(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  invalidate();
}

void Control::set_fixed_width(int width) {
  if (width == fixed_width_) return;
  fixed_width_ = width;
  if (host_) host_->relayout();
}

void Control::set_fixed_height(int height) {
  if (height == fixed_height_) return;
  fixed_height_ = height;
  if (host_) host_->relayout();
}

void Control::set_hot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  invalidate();
}

void Control::set_pushed(bool pushed) {
  if (pushed == pushed_) return;
  pushed_ = pushed;
  invalidate();
}

void Control::invalidate() {
  if (host_) host_->invalidate();
}

void Container::set_attribute(std::string_view name, std::string_view value) {
  if (name == "inset") inset_ = parse_rect(value).value_or(Rect{});
  else if (name == "DPIInset") inset_scales_ = parse_bool(value);
  else Control::set_attribute(name, value);
}

void TabLayout::set_attribute(std::string_view name, std::string_view value) {
  if (name == "selectedid") selected_ = int_or(value, 0);
  else Container::set_attribute(name, value);
}

// Looks the page up by pointer and returns false when it is not a direct child.
bool TabLayout::select_item(const Control* page) {
  for (size_t i = 0; i < children().size(); ++i) {
    if (children()[i].get() == page) return select_index(static_cast<int>(i));
  }
  return false;
}

// With 3 pages, index 3 or -1 gives false. Selecting the current index gives true without a
// relayout.
bool TabLayout::select_index(int index) {
  if (index < 0 || static_cast<size_t>(index) >= children().size()) return false;
  if (index != selected_) {
    selected_ = index;
    for (const auto& page : children()) {
      // Runs after selected_ changes, so selected_page() already names the new page.
      if (page.get() != selected_page() && !page->floating()) release_focus(*page);
    }
    if (host()) host()->relayout();
  }
  return true;
}

// Null when selectedid points past the pages, for example when it is set before the pages are
// added.
const Control* TabLayout::selected_page() const {
  if (selected_ < 0 || static_cast<size_t>(selected_) >= children().size()) return nullptr;
  return children()[static_cast<size_t>(selected_)].get();
}

void Label::set_attribute(std::string_view name, std::string_view value) {
  if (name == "multiline") multiline_ = parse_bool(value);
  else if (name == "endellipsis") end_ellipsis_ = parse_bool(value);
  else Control::set_attribute(name, value);
}

void Button::set_attribute(std::string_view name, std::string_view value) {
  const std::string v(value);
  if (name == "normalimage") normal_image_ = v;
  else if (name == "hotimage") hot_image_ = v;
  else if (name == "pushedimage") pushed_image_ = v;
  else if (name == "disabledimage") disabled_image_ = v;
  else if (name == "stateimage") state_image_ = v;
  else if (name == "statecount") state_count_ = int_or(value, 0);
  else if (name == "hotfont") hot_font_ = int_or(value, -1);
  else if (name == "autocalcwidth") auto_width_ = parse_bool(value);
  else Label::set_attribute(name, value);
}

void Button::activate() {
  if (host()) host()->notify(*this, "click", 0);
}

// The keypad's Enter presses a button as Return does.
bool Button::key(int32_t keycode, uint32_t /*modifiers*/) {
  // Any other key returns false, so the caller can still handle it.
  if (keycode != kKeyReturn && keycode != kKeyKeypadEnter && keycode != kKeySpace) return false;
  activate();
  return true;
}

void Option::set_attribute(std::string_view name, std::string_view value) {
  const std::string v(value);
  if (name == "selected") selected_ = parse_bool(value);
  else if (name == "selectedimage") selected_image_ = v;
  else if (name == "selectedhotimage") selected_hot_image_ = v;
  else if (name == "selectedpushedimage") selected_pushed_image_ = v;
  else Button::set_attribute(name, value);
}

// Toggles first, then sends its own click, so the host receives "selectchanged" followed by
// "click".
void Option::activate() {
  set_selected(!selected_, true);
  Button::activate();
}

// With notify false the change is silent, as when it is set in code.
void Option::set_selected(bool selected, bool notify) {
  if (selected == selected_) return;
  selected_ = selected;
  invalidate();
  if (notify && host()) host()->notify(*this, "selectchanged", 0);
}

void Progress::set_attribute(std::string_view name, std::string_view value) {
  if (name == "min") min_ = int_or(value, 0);
  else if (name == "max") max_ = int_or(value, 100);
  else if (name == "value") value_ = int_or(value, 0);
  else if (name == "foreimage") fore_image_ = std::string(value);
  else Label::set_attribute(name, value);
}

// With the default min 0 and max 100, set_value(150) stores 100. A value equal to the current one
// does not repaint.
void Progress::set_value(int value) {
  value = std::clamp(value, min_, max_);
  if (value == value_) return;
  value_ = value;
  invalidate();
}

// "Text" makes a Label as well. Any other unknown class gives nullptr, which the caller must
// check.
std::unique_ptr<Control> create_control(std::string_view class_name) {
  if (class_name == "Control") return std::make_unique<Control>();
  if (class_name == "Container") return std::make_unique<Container>();
  if (class_name == "VerticalLayout") return std::make_unique<VerticalLayout>();
  if (class_name == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (class_name == "TabLayout") return std::make_unique<TabLayout>();
  if (class_name == "Label" || class_name == "Text") return std::make_unique<Label>();
  if (class_name == "Button") return std::make_unique<Button>();
  if (class_name == "Option") return std::make_unique<Option>();
  if (class_name == "RichEdit") return std::make_unique<RichEdit>();
  if (class_name == "Progress") return std::make_unique<Progress>();
  return nullptr;
}

}  // namespace uikit
