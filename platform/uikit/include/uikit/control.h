// The control tree of the window kit. Every control knows its name, text, user data, visibility,
// fixed size, padding, images and font; subclasses add what their kind needs. Attributes of the
// layout arrive by name (set_attribute), so the parser stays generic. A setter repaints only when
// the value changed. Controls live on the window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uikit/geometry.h"

namespace uikit {

enum class Kind {
  Control,
  Container,
  VerticalLayout,
  HorizontalLayout,
  TabLayout,
  Button,
  Option,
  RichEdit,
  Progress,
  Label,
};

class Control;
class EditLayout;

// The modifier keys held with a key or a click, as bits (so that controls need no SDL).
inline constexpr uint32_t kShiftHeld = 1;
inline constexpr uint32_t kCtrlHeld = 2;

// What a control asks of the window that holds it.
class ControlHost {
 public:
  virtual ~ControlHost() = default;
  // The desktop's clipboard: its text ("" when it holds none) with its bytes as another program
  // put them (the edit pastes them only when they are UTF-8), and text put on it. By default the
  // desktop's own (SDL's clipboard); a test's host may keep one of its own.
  virtual std::string clipboard_text();
  virtual void set_clipboard_text(const std::string& text);
  virtual void invalidate() = 0;
  virtual void relayout() = 0;
  // A notification by control name: "click", "selectchanged", "timer", "setfocus".
  virtual void notify(Control& sender, std::string_view type, uint64_t wparam) = 0;
  virtual void start_timer(Control& control, uint32_t id, uint32_t interval_ms) = 0;
  virtual void kill_timer(Control& control, uint32_t id) = 0;
  virtual void focus(Control* control) = 0;
  // `subtree` is about to be destroyed: the host drops every pointer it holds into it (the
  // control under the mouse, the pushed one, timers), so no later event reaches a freed control.
  virtual void forget(Control& /*subtree*/) {}
};

class Control {
 public:
  Control() = default;
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual Kind kind() const { return Kind::Control; }
  // The kit's class name as the layout writes it ("Button", "Option", ...).
  virtual std::string_view class_name() const { return "Control"; }
  // The run-time kind check: an option is also a button, every layout is also a container.
  virtual bool is(Kind kind) const { return kind == Kind::Control; }
  // Applies one layout attribute; unknown names are ignored.
  virtual void set_attribute(std::string_view name, std::string_view value);
  // Controls that react to the mouse and the keyboard.
  virtual bool interactive() const { return false; }

  // The tree.
  Control* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }
  Control* add(std::unique_ptr<Control> child);
  void remove_all();
  // This control or the first descendant with `name`, depth first; null when none.
  Control* find(std::string_view name);
  // Every descendant whose class name is `class_name`.
  std::vector<Control*> find_all_of_class(std::string_view class_name);
  void set_host(ControlHost* host);
  ControlHost* host() const { return host_; }

  // Properties.
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& text() const { return text_; }
  virtual void set_text(std::string text);
  const std::string& user_data() const { return user_data_; }
  const std::string& tooltip() const { return tooltip_; }
  bool visible() const { return visible_; }
  void set_visible(bool visible);
  // Visible together with every ancestor, and on the selected page of any tab layout above it.
  bool shown() const;
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  int64_t tag() const { return tag_; }
  void set_tag(int64_t tag) { tag_ = tag; }
  // Takes the keyboard focus when the control can: a hidden or disabled control cannot, and one
  // that becomes hidden or disabled gives the focus up.
  void set_focus();
  bool can_take_focus() const;
  bool focused() const { return focused_; }
  void set_focused_state(bool focused);

  // Fixed size (0 for none), padding around the control, floating position.
  int fixed_width() const { return fixed_width_; }
  int fixed_height() const { return fixed_height_; }
  void set_fixed_width(int width);
  void set_fixed_height(int height);
  const Rect& padding() const { return padding_; }
  bool floating() const { return floating_; }
  const Rect& float_pos() const { return float_pos_; }
  bool horz_center() const { return horz_center_; }
  bool vert_center() const { return vert_center_; }
  const std::string& float_align() const { return float_align_; }
  bool tab_stop() const { return tab_stop_; }

  // Looks.
  int font() const { return font_; }
  void set_font(int font) { font_ = font; invalidate(); }
  uint32_t text_color() const { return text_color_; }
  void set_text_color(uint32_t color) { text_color_ = color; invalidate(); }
  uint32_t bk_color() const { return bk_color_; }
  uint32_t border_color() const { return border_color_; }
  void set_border_color(uint32_t color) { border_color_ = color; invalidate(); }
  const Rect& border_size() const { return border_size_; }
  void set_border_size(Rect size) { border_size_ = size; invalidate(); }
  int border_round() const { return border_round_; }
  void set_border_round(int round) { border_round_ = round; invalidate(); }
  const std::string& bk_image() const { return bk_image_; }
  const std::string& align() const { return align_; }
  const std::string& valign() const { return valign_; }
  const Rect& text_padding() const { return text_padding_; }

  // Where layout placed the control, in window pixels (scaled).
  const Rect& rect() const { return rect_; }
  void set_rect(const Rect& rect) { rect_ = rect; }

  // Mouse state, kept by the window.
  bool hot() const { return hot_; }
  bool pushed() const { return pushed_; }
  void set_hot(bool hot);
  void set_pushed(bool pushed);
  // The mouse was released over a pushed control.
  virtual void activate() {}
  // A key while focused (an SDL key code, with the modifier bits held); true when used.
  virtual bool key(int32_t /*keycode*/, uint32_t /*modifiers*/) { return false; }
  virtual void text_input(std::string_view /*text*/) {}
  // The left button went down over the control at (x, y) in window pixels, with the modifier
  // bits held; then the mouse moved to (x, y) while the button stayed down.
  virtual void mouse_press(int /*x*/, int /*y*/, uint32_t /*modifiers*/) {}
  virtual void mouse_drag(int /*x*/, int /*y*/) {}

  void invalidate();

 private:
  Control* parent_ = nullptr;
  std::vector<std::unique_ptr<Control>> children_;
  ControlHost* host_ = nullptr;

  std::string name_, text_, user_data_, tooltip_;
  bool visible_ = true, enabled_ = true, focused_ = false;
  int64_t tag_ = 0;
  int fixed_width_ = 0, fixed_height_ = 0;
  Rect padding_{}, float_pos_{}, text_padding_{}, border_size_{};
  bool floating_ = false, horz_center_ = false, vert_center_ = false, tab_stop_ = false;
  std::string float_align_, bk_image_, align_ = "center", valign_ = "vcenter";
  int font_ = -1;
  uint32_t text_color_ = 0xFF000000u, bk_color_ = 0, border_color_ = 0;
  int border_round_ = 0;
  Rect rect_{};
  bool hot_ = false, pushed_ = false;
};

class Container : public Control {
 public:
  Kind kind() const override { return Kind::Container; }
  std::string_view class_name() const override { return "Container"; }
  bool is(Kind kind) const override { return kind == Kind::Container || Control::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  const Rect& inset() const { return inset_; }
  bool inset_scales() const { return inset_scales_; }

 private:
  Rect inset_{};
  bool inset_scales_ = true;
};

class VerticalLayout : public Container {
 public:
  Kind kind() const override { return Kind::VerticalLayout; }
  std::string_view class_name() const override { return "VerticalLayout"; }
  bool is(Kind kind) const override { return kind == Kind::VerticalLayout || Container::is(kind); }
};

class HorizontalLayout : public Container {
 public:
  Kind kind() const override { return Kind::HorizontalLayout; }
  std::string_view class_name() const override { return "HorizontalLayout"; }
  bool is(Kind kind) const override {
    return kind == Kind::HorizontalLayout || Container::is(kind);
  }
};

class TabLayout : public Container {
 public:
  Kind kind() const override { return Kind::TabLayout; }
  std::string_view class_name() const override { return "TabLayout"; }
  bool is(Kind kind) const override { return kind == Kind::TabLayout || Container::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  int selected_index() const { return selected_; }
  // The selected child; null when the index names none.
  const Control* selected_page() const;
  // Selects the page; false when `page` is not a child.
  bool select_item(const Control* page);
  bool select_index(int index);

 private:
  int selected_ = 0;
};

// "multiline" makes the text wrap at the control's width (words first, then characters);
// "endellipsis" ends a single line too long for the control with an ellipsis instead of cutting it.
class Label : public Control {
 public:
  Kind kind() const override { return Kind::Label; }
  std::string_view class_name() const override { return "Label"; }
  bool is(Kind kind) const override { return kind == Kind::Label || Control::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  bool multiline() const { return multiline_; }
  bool end_ellipsis() const { return end_ellipsis_; }

 private:
  bool multiline_ = false;
  bool end_ellipsis_ = false;
};

// Images of a button by state; "stateimage" with "statecount" N splits one sprite into N cells
// (normal, hot, pushed, disabled).
class Button : public Label {
 public:
  Kind kind() const override { return Kind::Button; }
  std::string_view class_name() const override { return "Button"; }
  bool is(Kind kind) const override { return kind == Kind::Button || Label::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  bool interactive() const override { return true; }
  void activate() override;
  bool key(int32_t keycode, uint32_t modifiers) override;

  const std::string& normal_image() const { return normal_image_; }
  const std::string& hot_image() const { return hot_image_; }
  const std::string& pushed_image() const { return pushed_image_; }
  const std::string& disabled_image() const { return disabled_image_; }
  const std::string& state_image() const { return state_image_; }
  int state_count() const { return state_count_; }
  int hot_font() const { return hot_font_; }
  bool auto_width() const { return auto_width_; }

 private:
  std::string normal_image_, hot_image_, pushed_image_, disabled_image_, state_image_;
  int state_count_ = 0;
  int hot_font_ = -1;
  bool auto_width_ = false;
};

class Option : public Button {
 public:
  Kind kind() const override { return Kind::Option; }
  std::string_view class_name() const override { return "Option"; }
  bool is(Kind kind) const override { return kind == Kind::Option || Button::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  void activate() override;

  bool selected() const { return selected_; }
  // Sets the state; with `notify` a change sends "selectchanged".
  void set_selected(bool selected, bool notify = true);
  const std::string& selected_image() const { return selected_image_; }
  const std::string& selected_hot_image() const { return selected_hot_image_; }
  const std::string& selected_pushed_image() const { return selected_pushed_image_; }

 private:
  bool selected_ = false;
  std::string selected_image_, selected_hot_image_, selected_pushed_image_;
};

// A single-line edit field, as Windows' edit control: typing (which replaces the selection),
// Backspace and Delete (which delete it), the arrows, Home and End, with Shift extending the
// selection from its anchor; Ctrl+A selects all, Ctrl+C and Ctrl+X copy and cut the selection to
// the desktop's clipboard and Ctrl+V pastes its first line over the selection. A click places
// the caret, a Shift+click or a drag selects up to the caret.
// The field holds text only, at most kTextLimit characters: typed or pasted bytes that are not
// well-formed UTF-8 are ignored (as Windows pastes nothing from a clipboard without text), a text
// the program sets shows each ill-formed sequence as U+FFFD (as Windows' UTF-8 decoder gives it
// to its edit), what goes past the limit is cut off at a character boundary, and the caret and
// the selection's ends always stand between characters.
class RichEdit : public Label {
 public:
  // What a rich edit holds at most, counted as Windows counts an edit's characters (UTF-16
  // units: a character beyond U+FFFF takes two).
  static constexpr size_t kTextLimit = 32767;

  // A caret position as the painter laid the text out: the byte offset in the text and its x
  // from the text's start.
  struct CaretStop {
    size_t offset;
    int x;
  };

  RichEdit();
  ~RichEdit() override;

  Kind kind() const override { return Kind::RichEdit; }
  std::string_view class_name() const override { return "RichEdit"; }
  bool is(Kind kind) const override { return kind == Kind::RichEdit || Label::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  bool interactive() const override { return true; }
  // The text, ill-formed sequences as U+FFFD, cut to the limit; the caret goes to the end,
  // nothing selected.
  void set_text(std::string text) override;
  bool key(int32_t keycode, uint32_t modifiers) override;
  void text_input(std::string_view text) override;
  void mouse_press(int x, int y, uint32_t modifiers) override;
  void mouse_drag(int x, int y) override;

  // Byte offset of the caret in the text.
  size_t caret() const { return caret_; }
  // The selected bytes [first, second): from the anchor to the caret, in text order; empty when
  // the two meet.
  std::pair<size_t, size_t> selection() const;
  std::string selected_text() const;
  void select_all();
  // The text as the painter laid it out for `key` (font and scale); null when there is none for
  // the text as it is. The field keeps one layout until its text changes or the painter gives it
  // one for another key, so a caret key, a selection or a click lays nothing out.
  const EditLayout* text_layout(std::string_view key) const;
  const EditLayout& keep_text_layout(std::unique_ptr<EditLayout> layout);
  // How many layouts the painter gave the field: one per text, font and scale (for tests).
  size_t text_layouts_kept() const { return text_layouts_kept_; }
  // The window x where the painter drew the text's start; a click goes to the nearest stop.
  void set_text_left(int x) { text_left_ = x; }
  // How far the text is scrolled left, in window pixels; the painter keeps the caret in view.
  int scroll() const { return scroll_; }
  void set_scroll(int scroll) { scroll_ = scroll; }
  const std::string& normal_image() const { return normal_image_; }
  const std::string& hot_image() const { return hot_image_; }
  const std::string& focused_image() const { return focused_image_; }

 private:
  // Moves the caret to `to`; without `extend` the selection goes.
  void move_caret(size_t to, bool extend);
  // Puts typed or pasted `text` over the selection, as much of it as the limit leaves room for;
  // text that is not UTF-8, or none of which fits, changes nothing.
  void insert(std::string_view text);
  // Replaces the selection with `text`; the caret ends after it.
  void replace_selection(std::string_view text);
  // The text changed: the layout of the old one goes.
  void text_changed();
  bool clipboard_key(int32_t keycode);
  size_t offset_at(int x) const;

  size_t caret_ = 0;
  size_t anchor_ = 0;
  int scroll_ = 0;
  int text_left_ = 0;
  std::unique_ptr<EditLayout> text_layout_;
  size_t text_layouts_kept_ = 0;
  std::string normal_image_, hot_image_, focused_image_;
};

class Progress : public Label {
 public:
  Kind kind() const override { return Kind::Progress; }
  std::string_view class_name() const override { return "Progress"; }
  bool is(Kind kind) const override { return kind == Kind::Progress || Label::is(kind); }
  void set_attribute(std::string_view name, std::string_view value) override;
  int value() const { return value_; }
  void set_value(int value);
  int minimum() const { return min_; }
  int maximum() const { return max_; }
  const std::string& fore_image() const { return fore_image_; }

 private:
  int min_ = 0, max_ = 100, value_ = 0;
  std::string fore_image_;
};

// A control of the layout's class name ("Button", "VerticalLayout", ...), or null for an unknown
// one.
std::unique_ptr<Control> create_control(std::string_view class_name);

}  // namespace uikit
