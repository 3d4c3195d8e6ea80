#include <algorithm>
#include <cstdlib>

#include "uikit/control.h"

namespace uikit {
namespace {

// The position of the character after (or before) the UTF-8 character at `at`.
size_t next_char(const std::string& text, size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}
size_t previous_char(const std::string& text, size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// SDL's key codes for the keys an edit uses (kept here so controls need no SDL).
constexpr int32_t kKeyBackspace = '\b';
constexpr int32_t kKeyDelete = 127;
constexpr int32_t kKeyRight = (1 << 30) | 79;
constexpr int32_t kKeyLeft = (1 << 30) | 80;
constexpr int32_t kKeyDown = (1 << 30) | 81;
constexpr int32_t kKeyUp = (1 << 30) | 82;
constexpr int32_t kKeyHome = (1 << 30) | 74;
constexpr int32_t kKeyEnd = (1 << 30) | 77;

// A one-line field takes a pasted text up to its first line break, as Windows' edit does.
std::string_view first_line(std::string_view text) {
  return text.substr(0, std::min(text.find('\r'), text.find('\n')));
}

}  // namespace

void RichEdit::set_attribute(std::string_view name, std::string_view value) {
  const std::string v(value);
  if (name == "normalimage") normal_image_ = v;
  else if (name == "hotimage") hot_image_ = v;
  else if (name == "focusedimage") focused_image_ = v;
  else if (name == "text") set_text(v);
  else Label::set_attribute(name, value);
}

void RichEdit::set_text(std::string text) {
  Label::set_text(std::move(text));
  caret_ = anchor_ = this->text().size();
  scroll_ = 0;
}

std::pair<size_t, size_t> RichEdit::selection() const { return std::minmax(anchor_, caret_); }

std::string RichEdit::selected_text() const {
  const auto [first, last] = selection();
  return text().substr(first, last - first);
}

void RichEdit::select_all() {
  anchor_ = 0;
  caret_ = text().size();
  invalidate();
}

void RichEdit::move_caret(size_t to, bool extend) {
  caret_ = std::min(to, text().size());
  if (!extend) anchor_ = caret_;
  invalidate();
}

void RichEdit::replace_selection(std::string_view input) {
  const auto [first, last] = selection();
  std::string value = text();
  value.replace(first, last - first, input);
  Label::set_text(std::move(value));
  caret_ = anchor_ = first + input.size();
  invalidate();
}

// Ctrl+A, Ctrl+C, Ctrl+X and Ctrl+V; false for any other key.
bool RichEdit::clipboard_key(int32_t keycode) {
  switch (keycode) {
    case 'a': select_all(); return true;
    case 'c':
    case 'x':
      if (selection().first == selection().second) return true;
      if (host()) host()->set_clipboard_text(selected_text());
      if (keycode == 'x') replace_selection("");
      return true;
    case 'v':
      if (host()) replace_selection(first_line(host()->clipboard_text()));
      return true;
    default: return false;
  }
}

bool RichEdit::key(int32_t keycode, uint32_t modifiers) {
  if ((modifiers & kCtrlHeld) && clipboard_key(keycode)) return true;
  const bool extend = (modifiers & kShiftHeld) != 0;
  const auto [first, last] = selection();
  const bool selected = first != last;
  const std::string& value = text();
  switch (keycode) {
    case kKeyBackspace:
      if (!selected) anchor_ = previous_char(value, caret_);
      replace_selection("");
      break;
    case kKeyDelete:
      if (!selected) anchor_ = next_char(value, caret_);
      replace_selection("");
      break;
    // In a one-line field, as in Windows' edit control, Up moves the caret as Left does and
    // Down as Right does; with a selection and no Shift they go to its start or its end.
    case kKeyUp:
    case kKeyLeft:
      move_caret(selected && !extend ? first : previous_char(value, caret_), extend);
      break;
    case kKeyDown:
    case kKeyRight:
      move_caret(selected && !extend ? last : next_char(value, caret_), extend);
      break;
    case kKeyHome: move_caret(0, extend); break;
    case kKeyEnd: move_caret(value.size(), extend); break;
    default: return false;
  }
  return true;
}

void RichEdit::text_input(std::string_view input) { replace_selection(input); }

size_t RichEdit::offset_at(int x) const {
  if (caret_stops_.empty()) return caret_;
  const auto nearest = std::min_element(
      caret_stops_.begin(), caret_stops_.end(),
      [x](const CaretStop& a, const CaretStop& b) { return std::abs(a.x - x) < std::abs(b.x - x); });
  return std::min(nearest->offset, text().size());
}

void RichEdit::mouse_press(int x, int /*y*/, uint32_t modifiers) {
  move_caret(offset_at(x), (modifiers & kShiftHeld) != 0);
}

void RichEdit::mouse_drag(int x, int /*y*/) { move_caret(offset_at(x), true); }

}  // namespace uikit
