// The folder field answering a key at every length of its text: a field of N characters with the
// focus, then per iteration a key (or a click) and the paint that shows it, as the window does on
// each event. Each row's time should grow as N does, not as its square.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <iterator>
#include <string>

#include "uikit/images.h"
#include "uikit/layout.h"
#include "uikit/layout_parser.h"
#include "uikit/painter.h"

namespace {

constexpr const char* kField = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="600,60"><Font id="0" name="微软雅黑" size="12" default="true"/>
<HorizontalLayout inset="50,13,50,13">
<RichEdit name="edit" textpadding="15,8,0,8" align="left" textcolor="#FF1F2937" bkcolor="#FFFFFFFF"/>
</HorizontalLayout></Window>)";

constexpr int32_t kKeyLeft = (1 << 30) | 80;
constexpr int32_t kKeyRight = (1 << 30) | 79;
constexpr int32_t kKeyBackspace = '\b';

// A folder path of about `length` characters: folder names of letters, digits and CJK.
std::string folder_text(size_t length) {
  std::string text = "C:\\";
  for (size_t count = 3, i = 0; count < length; ++i) {
    const std::string part =
        i % 4 == 3 ? "\xE5\xAE\x89\xE8\xA3\x85\\" : "Corvanta" + std::to_string(i % 10) + "\\";
    text += part;
    count += i % 4 == 3 ? 3 : part.size();
  }
  return text;
}

// A folder path of about `length` UTF-16 units in many scripts, as a script global may give the
// field: Latin, CJK, Arabic and Hebrew names (right to left) and emoji (two units each).
std::string mixed_text(size_t length) {
  struct Part {
    const char* name;
    size_t units;
  };
  static constexpr Part kParts[] = {
      {"Corvanta\\", 9},
      {"\xE5\xAE\x89\xE8\xA3\x85\\", 3},                                  // 安装
      {"\xD8\xA8\xD8\xB1\xD9\x86\xD8\xA7\xD9\x85\xD8\xAC\\", 7},  // برنامج
      {"\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94\\", 6},              // תוכנה
      {"\xF0\x9F\x93\x81\xF0\x9F\x9A\x80\\", 5},                        // 📁🚀
  };
  std::string text = "C:\\";
  for (size_t units = 3, i = 0; units < length; ++i) {
    const Part& part = kParts[i % std::size(kParts)];
    text += part.name;
    units += part.units;
  }
  return text;
}

using TextOfLength = std::string (*)(size_t);

// The field, laid out and focused, with its window's surface and painter.
class Field {
 public:
  Field(size_t length, TextOfLength text_of_length) {
    auto parsed = uikit::parse_layout_text(kField, nullptr);
    document_ = std::move(*parsed);
    uikit::layout_document(document_, 1.0);
    edit_ = static_cast<uikit::RichEdit*>(document_.root->find("edit"));
    edit_->set_text(text_of_length(length));
    edit_->set_focused_state(true);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 60);
    cr_ = cairo_create(surface_);
    paint();
  }
  ~Field() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  uikit::RichEdit& edit() { return *edit_; }
  void paint() {
    uikit::Painter painter(cr_, images_, document_.fonts, document_.default_font, 1.0);
    painter.paint_tree(*document_.root);
    cairo_surface_flush(surface_);
  }

 private:
  uikit::LayoutDocument document_;
  uikit::RichEdit* edit_ = nullptr;
  uikit::ImageStore images_{nullptr};
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Left and Right by turns at the text's end: the caret moves, the text stays.
void CaretKey(benchmark::State& state, TextOfLength text_of_length) {
  Field field(static_cast<size_t>(state.range(0)), text_of_length);
  bool left = true;
  for (auto _ : state) {
    field.edit().key(left ? kKeyLeft : kKeyRight, 0);
    field.paint();
    left = !left;
  }
  state.SetComplexityN(state.range(0));
}

// A character typed at the end and taken back with Backspace: two changes of the text, each
// painted.
void TypeAndErase(benchmark::State& state, TextOfLength text_of_length) {
  Field field(static_cast<size_t>(state.range(0)), text_of_length);
  for (auto _ : state) {
    field.edit().key(kKeyLeft, 0);
    field.edit().text_input("x");
    field.paint();
    field.edit().key(kKeyBackspace, 0);
    field.paint();
  }
  state.SetComplexityN(state.range(0));
}

// A click in the middle of the field's view: the caret goes to the nearest caret position.
void Click(benchmark::State& state, TextOfLength text_of_length) {
  Field field(static_cast<size_t>(state.range(0)), text_of_length);
  const uikit::Rect r = field.edit().rect();
  int x = r.left + r.width() / 3;
  for (auto _ : state) {
    field.edit().mouse_press(x, (r.top + r.bottom) / 2, 0);
    field.paint();
    x = x == r.left + r.width() / 3 ? r.left + r.width() / 2 : r.left + r.width() / 3;
  }
  state.SetComplexityN(state.range(0));
}

void Lengths(benchmark::internal::Benchmark* b) {
  for (int length : {1000, 2000, 4000, 8000, 16000, 32000}) b->Arg(length);
  b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

// The mixed-script rows run up to the field's limit of 32,767 units.
void MixedLengths(benchmark::internal::Benchmark* b) {
  for (int length : {1000, 2000, 4000, 8000, 16000, 32767}) b->Arg(length);
  b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK_CAPTURE(CaretKey, folder, folder_text)->Apply(Lengths);
BENCHMARK_CAPTURE(TypeAndErase, folder, folder_text)->Apply(Lengths);
BENCHMARK_CAPTURE(Click, folder, folder_text)->Apply(Lengths);
BENCHMARK_CAPTURE(CaretKey, mixed, mixed_text)->Apply(MixedLengths);
BENCHMARK_CAPTURE(TypeAndErase, mixed, mixed_text)->Apply(MixedLengths);
BENCHMARK_CAPTURE(Click, mixed, mixed_text)->Apply(MixedLengths);

}  // namespace

BENCHMARK_MAIN();
