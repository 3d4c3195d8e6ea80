#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/text.h"
#include "uikit/control.h"
#include "uikit/edit_layout.h"

namespace uikit {
namespace {

bool continues_char(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The position of the character after (or before) the UTF-8 character at `at`.
size_t next_char(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && continues_char(text[at])) ++at;
  return at;
}
size_t previous_char(std::string_view text, size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && continues_char(text[at])) --at;
  return at;
}
// `at` (the text's end at most) moved back to the start of the character it falls in.
size_t char_start(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  while (at > 0 && at < text.size() && continues_char(text[at])) --at;
  return at;
}

// The longest start of `text` made of whole characters that takes at most `room` characters as
// Windows counts them (UTF-16 units), and how many it takes. An ill-formed sequence counts one.
struct Fitted {
  size_t bytes = 0;
  size_t units = 0;
};
Fitted fit(std::string_view text, size_t room = std::numeric_limits<size_t>::max()) {
  Fitted fitted;
  while (fitted.bytes < text.size()) {
    size_t next = fitted.bytes;
    const auto c = platform::text::decode_next(text, next);
    const size_t units = c && *c > 0xFFFF ? 2 : 1;
    if (fitted.units + units > room) break;
    fitted.units += units;
    fitted.bytes = next;
  }
  return fitted;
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

RichEdit::RichEdit() = default;
RichEdit::~RichEdit() = default;

// Text the program gives the field (a skin's text, a script global's) is made text as Windows
// makes UTF-8 text wide for its edit control: each ill-formed sequence shows as U+FFFD, so the
// user sees where the value was not text and the rest of it stays as it was.
void RichEdit::set_text(std::string text) {
  if (!platform::text::is_valid_utf8(text)) text = platform::text::with_replacement(text);
  text.resize(fit(text, kTextLimit).bytes);
  Label::set_text(std::move(text));
  text_changed();
  caret_ = anchor_ = this->text().size();
  scroll_ = 0;
}

void RichEdit::text_changed() { text_layout_.reset(); }

const EditLayout* RichEdit::text_layout(std::string_view key) const {
  return text_layout_ && text_layout_->key() == key ? text_layout_.get() : nullptr;
}

const EditLayout& RichEdit::keep_text_layout(std::unique_ptr<EditLayout> layout) {
  text_layout_ = std::move(layout);
  ++text_layouts_kept_;
  return *text_layout_;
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
  caret_ = char_start(text(), to);
  anchor_ = extend ? char_start(text(), anchor_) : caret_;
  invalidate();
}

void RichEdit::insert(std::string_view input) {
  if (!platform::text::is_valid_utf8(input)) return;
  const auto [first, last] = selection();
  const std::string_view value = text();
  const size_t kept = fit(value.substr(0, first)).units + fit(value.substr(last)).units;
  const std::string_view fitting =
      input.substr(0, fit(input, kTextLimit - std::min(kept, kTextLimit)).bytes);
  if (fitting.empty() && !input.empty()) return;
  replace_selection(fitting);
}

void RichEdit::replace_selection(std::string_view input) {
  const auto [first, last] = selection();
  std::string value = text();
  value.replace(first, last - first, input);
  Label::set_text(std::move(value));
  text_changed();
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
    case 'v': {
      // Only text is pasted: an empty clipboard, or one whose bytes are not UTF-8, leaves the
      // field and its selection as they are.
      const std::string pasted = host() ? host()->clipboard_text() : std::string();
      if (!pasted.empty() && platform::text::is_valid_utf8(pasted)) insert(first_line(pasted));
      return true;
    }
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

void RichEdit::text_input(std::string_view input) { insert(input); }

// The offset of the caret stop nearest to the window x; where the text changed since its last
// paint there are none, and the caret stays.
size_t RichEdit::offset_at(int x) const {
  if (!text_layout_) return caret_;
  const std::vector<CaretStop>& stops = text_layout_->stops();
  x -= text_left_;
  const auto nearest = std::min_element(
      stops.begin(), stops.end(),
      [x](const CaretStop& a, const CaretStop& b) { return std::abs(a.x - x) < std::abs(b.x - x); });
  return char_start(text(), nearest->offset);
}

void RichEdit::mouse_press(int x, int /*y*/, uint32_t modifiers) {
  move_caret(offset_at(x), (modifiers & kShiftHeld) != 0);
}

void RichEdit::mouse_drag(int x, int /*y*/) { move_caret(offset_at(x), true); }

}  // namespace uikit
