// The folder field is the Windows edit control it stands for: Shift with the arrows, Home and End
// selects from an anchor, typing replaces the selection and Backspace and Delete delete it,
// Ctrl+A selects all, Ctrl+C, Ctrl+X and Ctrl+V go through the host's clipboard (the desktop's in
// a window), a click places the caret, a drag and a Shift+click select, and the selection is
// drawn highlighted while the field has the focus.
#include <SDL.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "painted_surface.h"
#include "platform/text.h"
#include "quiet_host.h"
#include "uikit/layout.h"

namespace uikit {
namespace {

constexpr int32_t kTyped = -1;  // the step types its text instead of pressing a key
constexpr uint32_t kShift = kShiftHeld;
constexpr uint32_t kCtrl = kCtrlHeld;

class ClipboardHost : public QuietHost {
 public:
  std::string clipboard_text() override { return clipboard; }
  void set_clipboard_text(const std::string& text) override { clipboard = text; }
  std::string clipboard;
};

struct Step {
  int32_t key;
  uint32_t modifiers = 0;
  std::string typed = {};
};

struct EditCase {
  const char* what;
  std::string start;          // the text, the caret at its end
  std::string clipboard;      // before the steps
  std::vector<Step> steps;
  std::string text;           // after them
  std::string selected;       // after them
  size_t caret;
  std::string clipboard_after;
};

// A long text is compared without printing it.
void expect_same_text(const std::string& actual, const std::string& expected, const char* what) {
  if (expected.size() < 256) {
    EXPECT_EQ(actual, expected) << what;
  } else {
    EXPECT_EQ(actual.size(), expected.size()) << what;
    EXPECT_TRUE(actual == expected) << what;
  }
}

// Runs the case's steps on a field of its start text and checks what they leave.
void expect_edit(const EditCase& c) {
  ClipboardHost host;
  host.clipboard = c.clipboard;
  RichEdit edit;
  edit.set_host(&host);
  edit.set_text(c.start);
  for (const Step& step : c.steps) {
    if (step.key == kTyped) edit.text_input(step.typed);
    else EXPECT_TRUE(edit.key(step.key, step.modifiers)) << c.what;
  }
  expect_same_text(edit.text(), c.text, c.what);
  EXPECT_EQ(edit.selected_text(), c.selected) << c.what;
  EXPECT_EQ(edit.caret(), c.caret) << c.what;
  expect_same_text(host.clipboard, c.clipboard_after, c.what);
}

TEST(RichEditTest, KeysSelectEditAndUseTheClipboardAsWindowsEditDoes) {
  const std::string path = "C:\\Apps\\Corvanta";
  const std::string chinese = "D:\\\xE5\xAE\x89\xE8\xA3\x85";  // D:\安装
  const EditCase cases[] = {
      {"Shift+Home selects to the start", path, "", {{SDLK_HOME, kShift}}, path, path, 0, ""},
      {"Shift+Left twice, then typing replaces them", path, "",
       {{SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {kTyped, 0, "x"}},
       "C:\\Apps\\Corvanx", "", 15, ""},
      {"Shift+Right from the start, then Backspace", path, "",
       {{SDLK_HOME}, {SDLK_RIGHT, kShift}, {SDLK_RIGHT, kShift}, {SDLK_RIGHT, kShift},
        {SDLK_BACKSPACE}},
       "Apps\\Corvanta", "", 0, ""},
      {"Shift+End, then Delete", path, "",
       {{SDLK_HOME}, {SDLK_RIGHT}, {SDLK_END, kShift}, {SDLK_DELETE}}, "C", "", 1, ""},
      {"Shift+Up and Shift+Down move as Left and Right", path, "",
       {{SDLK_UP, kShift}, {SDLK_UP, kShift}, {SDLK_DOWN, kShift}}, path, "a", 15, ""},
      {"Left without Shift goes to the selection's start", path, "",
       {{SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {SDLK_LEFT}}, path, "", 14, ""},
      {"Right without Shift goes to the selection's end", path, "",
       {{SDLK_HOME}, {SDLK_RIGHT, kShift}, {SDLK_RIGHT, kShift}, {SDLK_RIGHT}}, path, "", 2, ""},
      {"Home without Shift drops the selection", path, "", {{SDLK_LEFT, kShift}, {SDLK_HOME}},
       path, "", 0, ""},
      {"Shift+Left takes a whole character", chinese, "", {{SDLK_LEFT, kShift}}, chinese,
       "\xE8\xA3\x85", 6, ""},
      {"Ctrl+A selects all, typing replaces it", path, "", {{'a', kCtrl}, {kTyped, 0, "D:\\"}},
       "D:\\", "", 3, ""},
      {"Ctrl+A, Backspace empties the field", path, "", {{'a', kCtrl}, {SDLK_BACKSPACE}}, "", "", 0,
       ""},
      {"Ctrl+C copies the selection and keeps it", path, "old",
       {{SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {'c', kCtrl}}, path, "nta",
       13, "nta"},
      {"Ctrl+C without a selection leaves the clipboard", path, "old", {{'c', kCtrl}}, path, "",
       16, "old"},
      {"Ctrl+X cuts the selection", path, "",
       {{SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {'x', kCtrl}},
       "C:\\Apps\\Corva", "", 13, "nta"},
      {"Ctrl+V pastes at the caret", path, "\\Tools", {{'v', kCtrl}}, path + "\\Tools", "", 22,
       "\\Tools"},
      {"Ctrl+V replaces the selection with the clipboard's first line", path, "D:\\x\r\nmore",
       {{'a', kCtrl}, {'v', kCtrl}}, "D:\\x", "", 4, "D:\\x\r\nmore"},
      {"Ctrl+A, Ctrl+X, Ctrl+V puts it back", path, "", {{'a', kCtrl}, {'x', kCtrl}, {'v', kCtrl}},
       path, "", 16, path},
      {"Ctrl+Home is Home", path, "", {{SDLK_HOME, kCtrl}}, path, "", 0, ""},
      // The field takes text only, and an empty clipboard has none to give.
      {"Ctrl+V with an empty clipboard keeps the selection", path, "",
       {{SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {'v', kCtrl}}, path, "ta", 14, ""},
      {"Ctrl+V of a cut-off sequence is ignored", path, "D:\\\xC3(",
       {{'a', kCtrl}, {'v', kCtrl}}, path, path, 16, "D:\\\xC3("},
      {"Ctrl+V of a lone continuation byte is ignored", path, "\xA9",
       {{'v', kCtrl}}, path, "", 16, "\xA9"},
      {"Ctrl+V of an overlong slash is ignored", path, "\xC0\xAF", {{'v', kCtrl}}, path, "", 16,
       "\xC0\xAF"},
      {"Ctrl+V of a surrogate is ignored", path, "x\xED\xA0\x80", {{'v', kCtrl}}, path, "", 16,
       "x\xED\xA0\x80"},
      {"Ctrl+V ignores bytes that are not UTF-8 on a later line too", path, "D:\\x\n\xFF",
       {{'v', kCtrl}}, path, "", 16, "D:\\x\n\xFF"},
      {"typed bytes that are not UTF-8 are ignored", path, "", {{kTyped, 0, "\xFF"}}, path, "",
       16, ""},
  };
  for (const EditCase& c : cases) expect_edit(c);
}

// A rich edit holds at most 32,767 characters, counted as Windows counts them (a character beyond
// U+FFFF takes two): a paste is cut to what fits, at a character boundary, and typing at the limit
// adds nothing.
TEST(RichEditTest, HoldsAtMost32767Characters) {
  const std::string full(32767, 'a');
  const std::string long_paste(40000, 'x');
  const std::string e_acute = "\xC3\xA9", smile = "\xF0\x9F\x98\x80";  // é, U+1F600
  const EditCase cases[] = {
      {"a long paste over the whole text is cut to the limit", "C:\\", long_paste,
       {{'a', kCtrl}, {'v', kCtrl}}, std::string(32767, 'x'), "", 32767, long_paste},
      {"a long paste at the caret fills the field", "C:\\", long_paste, {{'v', kCtrl}},
       "C:\\" + std::string(32764, 'x'), "", 32767, long_paste},
      {"typing at the limit adds nothing", full, "", {{kTyped, 0, "b"}}, full, "", 32767, ""},
      {"typing over a selection at the limit replaces it", full, "",
       {{SDLK_LEFT, kShift}, {kTyped, 0, "b"}}, std::string(32766, 'a') + "b", "", 32767, ""},
      {"a paste over a selection takes what the selection leaves room for", full, "xyz123",
       {{SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {SDLK_LEFT, kShift}, {'v', kCtrl}},
       std::string(32764, 'a') + "xyz", "", 32767, "xyz123"},
      {"a paste is cut before a character that no longer fits", std::string(32765, 'a'),
       e_acute + smile + "z", {{'v', kCtrl}}, std::string(32765, 'a') + e_acute, "", 32767,
       e_acute + smile + "z"},
      {"a character beyond U+FFFF counts two", std::string(32764, 'a'), smile + smile,
       {{'v', kCtrl}}, std::string(32764, 'a') + smile, "", 32768, smile + smile},
  };
  for (const EditCase& c : cases) expect_edit(c);
  RichEdit edit;
  edit.set_text(long_paste);
  EXPECT_EQ(edit.text(), std::string(32767, 'x')) << "a text set by the program is cut too";
}

// Text the program gives the field (the skin's text, or a script global put into it) is made
// text: each ill-formed sequence shows as one U+FFFD, as Windows' UTF-8 decoder makes it, and the
// rest stays as it was; the caret goes to the end.
TEST(RichEditTest, TextSetByTheProgramHoldsTextOnly) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* what;
    std::string set;
    std::string held;
  } cases[] = {
      {"well-formed text stays", "D:\\\xE5\xAE\x89\xE8\xA3\x85\xF0\x9F\x93\x81",
       "D:\\\xE5\xAE\x89\xE8\xA3\x85\xF0\x9F\x93\x81"},
      {"a lone continuation byte", "C:\\\x80x", "C:\\" + r + "x"},
      {"continuation bytes after a whole character", "\xC3\xA9\xA9\xA9", "\xC3\xA9" + r + r},
      {"an overlong slash", "C:\xC0\xAFx", "C:" + r + r + "x"},
      {"an overlong three-byte slash", "\xE0\x80\xAF", r + r + r},
      {"an overlong four-byte letter", "\xF0\x80\x81\x81", r + r + r + r},
      {"a high surrogate", "a\xED\xA0\x80" "b", "a" + r + r + r + "b"},
      {"a low surrogate", "\xED\xBF\xBF", r + r + r},
      {"a sequence cut off at the end", "C:\\\xE5\xAE", "C:\\" + r},
      {"a sequence cut off by a letter", "\xE5\xAEx\xF0\x9F\x93y", r + "x" + r + "y"},
      {"a lead byte alone", "\xC3", r},
      {"bytes above 0xF4", "\xF5\x80\x80\x80|\xF8|\xFE\xFF", r + r + r + r + "|" + r + "|" + r + r},
      {"a code point above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) {
    RichEdit edit;
    edit.set_text(c.set);
    EXPECT_EQ(edit.text(), c.held) << c.what;
    EXPECT_EQ(edit.caret(), c.held.size()) << c.what;
    edit.set_attribute("text", c.set);
    EXPECT_EQ(edit.text(), c.held) << c.what << ", set as the layout's attribute";
  }
  // Each U+FFFD counts as one character of the limit.
  std::string replaced;
  for (size_t i = 0; i < RichEdit::kTextLimit; ++i) replaced += r;
  RichEdit edit;
  edit.set_text(std::string(40000, '\xFF'));
  EXPECT_TRUE(edit.text() == replaced) << "bytes that are not UTF-8, cut to the limit";
}

constexpr uint32_t kHighlight = 0xFF0078D7u;

constexpr const char* kField = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,40"><Font id="0" name="微软雅黑" size="12" default="true"/>
<HorizontalLayout inset="10,5,10,5">
<RichEdit name="edit" textpadding="8,6,8,6" align="left" textcolor="#FF1F2937" bkcolor="#FFFFFFFF"/>
</HorizontalLayout></Window>)";

class RichEditMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto document = parse_layout_text(kField, nullptr);
    ASSERT_TRUE(document) << document.error().message;
    document_ = std::move(*document);
    layout_document(document_, 1.0);
    edit().set_text("C:\\Apps\\Corvanta");
  }
  RichEdit& edit() { return static_cast<RichEdit&>(*document_.root->find("edit")); }
  PaintedSurface paint() { return paint_document(document_, 1.0); }
  // The mouse's row: the field's middle. The highlight is read on the text view's top row, above
  // the glyphs, whose pixels over it are drawn in the highlighted text colour.
  int middle() const { return 20; }
  int band_row() { return edit().rect().top + 6; }

  // The columns of the band's row drawn in the highlight colour: their first and last.
  std::pair<int, int> highlighted(cairo_surface_t* s) {
    int first = -1, last = -1;
    for (int x = edit().rect().left; x < edit().rect().right; ++x) {
      if (pixel_at(s, x, band_row()) != kHighlight) continue;
      if (first < 0) first = x;
      last = x;
    }
    return {first, last};
  }

  LayoutDocument document_;
};

// A click places the caret at the nearest character edge, a drag selects from there, a
// Shift+click selects from the caret; the highlight covers exactly the selection, and only while
// the field has the focus.
TEST_F(RichEditMouseTest, ClicksAndDragsSelectAndTheSelectionIsHighlighted) {
  edit().set_focused_state(true);
  auto surface = paint();
  EXPECT_EQ(highlighted(surface.get()).first, -1) << "nothing selected, nothing highlighted";
  const int left = edit().rect().left + 8;  // the text's start

  edit().mouse_press(left + 1, middle(), 0);
  EXPECT_EQ(edit().caret(), 0u);
  EXPECT_EQ(edit().selected_text(), "");
  edit().mouse_drag(edit().rect().right + 50, middle());  // past the end: to the end
  EXPECT_EQ(edit().selected_text(), "C:\\Apps\\Corvanta");
  surface = paint();
  const auto [first, last] = highlighted(surface.get());
  EXPECT_EQ(first, left);
  EXPECT_GT(last, left + 60) << "the highlight runs under the whole text";

  // A click in the middle of "Apps" places the caret; a Shift+click before it selects back to it.
  edit().mouse_press(first + (last - first) / 3, middle(), 0);
  const size_t caret = edit().caret();
  EXPECT_GT(caret, 2u);
  EXPECT_LT(caret, 12u);
  EXPECT_EQ(edit().selected_text(), "");
  edit().mouse_press(left, middle(), kShiftHeld);
  EXPECT_EQ(edit().selected_text(), std::string("C:\\Apps\\Corvanta").substr(0, caret));
  surface = paint();
  const auto [from, to] = highlighted(surface.get());
  EXPECT_EQ(from, left + 1) << "from the text's start, where the caret stands (one pixel wide)";
  EXPECT_LT(to, last) << "the highlight ends at the caret";

  edit().set_focused_state(false);
  surface = paint();
  EXPECT_EQ(highlighted(surface.get()).first, -1) << "a field without the focus hides it";
}

// A click in the same turn of the loop as an edit comes before the paint that lays the new text
// out: the caret positions of the old text are gone, the click leaves the caret where it is, and
// the caret never lands inside a character. After the paint clicks find the new text's positions.
TEST_F(RichEditMouseTest, AClickBeforeThePaintAfterAnEditKeepsTheCaretBetweenCharacters) {
  edit().set_focused_state(true);
  const std::string shown = "a\xC3\xA9";  // aé, then é alone once Delete took the a
  const int left = edit().rect().left + 8;
  for (int x = left - 4; x < left + 40; ++x) {
    edit().set_text(shown);
    paint();
    edit().key(SDLK_HOME, 0);
    edit().key(SDLK_DELETE, 0);
    edit().mouse_press(x, middle(), 0);
    edit().text_input("b");
    EXPECT_TRUE(platform::text::is_valid_utf8(edit().text())) << "a click at " << x;
    EXPECT_EQ(edit().text(), "b\xC3\xA9") << "a click at " << x;
  }
  paint();
  edit().mouse_press(edit().rect().right - 2, middle(), 0);
  EXPECT_EQ(edit().caret(), edit().text().size()) << "a click after the painted text's end";
  edit().mouse_press(left - 2, middle(), kShiftHeld);
  EXPECT_EQ(edit().selected_text(), edit().text()) << "a Shift+click before its start";
}

// The caret positions are laid out once per text and kept across paints; a paint at another
// scale lays them out again, so a click then finds the same offsets as in a field painted at that
// scale alone.
TEST_F(RichEditMouseTest, ClicksFindTheCaretPositionsOfTheScaleLastPainted) {
  const auto clicked_offsets = [&] {
    std::vector<size_t> offsets;
    for (int x = edit().rect().left; x < edit().rect().right; x += 3) {
      edit().mouse_press(x, edit().rect().top + 10, 0);
      offsets.push_back(edit().caret());
    }
    return offsets;
  };
  paint();
  layout_document(document_, 2.0);
  (void)paint_document(document_, 2.0);
  const std::vector<size_t> after_a_change_of_scale = clicked_offsets();
  edit().set_text(edit().text());
  (void)paint_document(document_, 2.0);
  EXPECT_EQ(after_a_change_of_scale, clicked_offsets());
  EXPECT_GT(after_a_change_of_scale.back(), after_a_change_of_scale.front());
}

// A path of `parts` folder names in many scripts: Latin, CJK, Arabic and Hebrew (right to left)
// and emoji.
std::string mixed_script_path(size_t parts) {
  static const char* const kNames[] = {
      "Corvanta\\", "\xE5\xAE\x89\xE8\xA3\x85\\",
      "\xD8\xA8\xD8\xB1\xD9\x86\xD8\xA7\xD9\x85\xD8\xAC\\",
      "\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94\\", "\xF0\x9F\x93\x81\xF0\x9F\x9A\x80\\"};
  std::string path = "C:\\";
  for (size_t i = 0; i < parts; ++i) path += kNames[i % std::size(kNames)];
  return path;
}

constexpr const char* kTwoFontField = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,40"><Font id="0" name="微软雅黑" size="12" default="true"/>
<Font id="1" name="微软雅黑" size="16"/>
<HorizontalLayout inset="10,5,10,5">
<RichEdit name="edit" textpadding="8,6,8,6" align="left" textcolor="#FF1F2937" bkcolor="#FFFFFFFF"/>
</HorizontalLayout></Window>)";

// A long line in many scripts costs far more to lay out than to draw, so the field keeps its
// layout: caret keys, selections and clicks, and the paints that show them, lay nothing out.
// A new text, font or scale is laid out once.
TEST(RichEditLayoutTest, CaretKeysSelectionsAndClicksKeepTheFieldsLayout) {
  auto parsed = parse_layout_text(kTwoFontField, nullptr);
  ASSERT_TRUE(parsed) << parsed.error().message;
  LayoutDocument document = std::move(*parsed);
  layout_document(document, 1.0);
  auto& edit = static_cast<RichEdit&>(*document.root->find("edit"));
  edit.set_text(mixed_script_path(600));
  edit.set_focused_state(true);
  (void)paint_document(document, 1.0);
  ASSERT_EQ(edit.text_layouts_kept(), 1u);

  const Rect r = edit.rect();
  const int middle = (r.top + r.bottom) / 2;
  const struct {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"Left", [&] { edit.key(SDLK_LEFT, 0); }},
      {"Right", [&] { edit.key(SDLK_RIGHT, 0); }},
      {"Shift+Left", [&] { edit.key(SDLK_LEFT, kShift); }},
      {"Shift+Home", [&] { edit.key(SDLK_HOME, kShift); }},
      {"End", [&] { edit.key(SDLK_END, 0); }},
      {"Ctrl+A", [&] { edit.key('a', kCtrl); }},
      {"a click", [&] { edit.mouse_press(r.left + r.width() / 2, middle, 0); }},
      {"a drag", [&] { edit.mouse_drag(r.left + r.width() / 4, middle); }},
      {"a Shift+click", [&] { edit.mouse_press(r.right - 20, middle, kShift); }},
      {"Home", [&] { edit.key(SDLK_HOME, 0); }},
      {"the focus gone", [&] { edit.set_focused_state(false); }},
  };
  for (const auto& step : steps) {
    step.act();
    (void)paint_document(document, 1.0);
    EXPECT_EQ(edit.text_layouts_kept(), 1u) << step.what;
  }
  EXPECT_EQ(edit.caret(), 0u) << "the keys and clicks reached the field";

  edit.set_focused_state(true);
  edit.text_input("x");
  (void)paint_document(document, 1.0);
  (void)paint_document(document, 1.0);
  EXPECT_EQ(edit.text_layouts_kept(), 2u) << "a typed character: the new text once";

  layout_document(document, 1.5);
  (void)paint_document(document, 1.5);
  edit.key(SDLK_RIGHT, 0);
  (void)paint_document(document, 1.5);
  EXPECT_EQ(edit.text_layouts_kept(), 3u) << "another scale: once";

  edit.set_attribute("font", "1");
  (void)paint_document(document, 1.5);
  edit.mouse_press(r.left + r.width() / 3, middle, 0);
  (void)paint_document(document, 1.5);
  EXPECT_EQ(edit.text_layouts_kept(), 4u) << "another font: once";

  edit.set_text(edit.text());
  (void)paint_document(document, 1.5);
  EXPECT_EQ(edit.text_layouts_kept(), 5u) << "a text set by the program: once";
}

}  // namespace
}  // namespace uikit
