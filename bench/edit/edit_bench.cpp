// The folder field answering a key at every length of its text: a field of N characters with the
// focus, then per iteration a key (or a click) and the paint that shows it, as the window does on
// each event. Each row's time should grow as N does, not as its square.
#include <benchmark/benchmark.h>

#include <cairo.h>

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

// The field, laid out and focused, with its window's surface and painter.
class Field {
 public:
  explicit Field(size_t length) {
    auto parsed = uikit::parse_layout_text(kField, nullptr);
    document_ = std::move(*parsed);
    uikit::layout_document(document_, 1.0);
    edit_ = static_cast<uikit::RichEdit*>(document_.root->find("edit"));
    edit_->set_text(folder_text(length));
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
void CaretKey(benchmark::State& state) {
  Field field(static_cast<size_t>(state.range(0)));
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
void TypeAndErase(benchmark::State& state) {
  Field field(static_cast<size_t>(state.range(0)));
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
void Click(benchmark::State& state) {
  Field field(static_cast<size_t>(state.range(0)));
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

BENCHMARK(CaretKey)->Apply(Lengths);
BENCHMARK(TypeAndErase)->Apply(Lengths);
BENCHMARK(Click)->Apply(Lengths);

}  // namespace

BENCHMARK_MAIN();
