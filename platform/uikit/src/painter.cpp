/*
 * Draws skin controls onto a cairo context. paint_tree walks a control tree, painting non-floating
 * children before floating ones. paint_contained wraps each control in save and restore, and puts
 * in a fresh context on the same target when cairo enters an error state. paint_control fills the
 * background, draws the background image, passes the control by kind to the button, option, edit,
 * progress or label painter, then draws the border. Text goes through text_layout, which builds a
 * Pango layout from the font table at the painter's scale; images come from the shared image
 * store, cropped to a cell and stretched into the destination.
 */
#include "uikit/painter.h"

#include "uikit/leak_suppressions.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "uikit/edit_layout.h"
#include "uikit/edit_view.h"

namespace uikit {
namespace {

// Fontconfig rules that give the family font_description uses when no face is set a same-binding
// list of preferred families, tried in order.
constexpr const char* kFontAliases = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>微软雅黑</family>
    <prefer>
      <family>Microsoft YaHei</family>
      <family>WenQuanYi Micro Hei</family>
      <family>Noto Sans CJK SC</family>
      <family>WenQuanYi Zen Hei</family>
    </prefer>
  </alias>
</fontconfig>
)";

// Drops the reference text_layout hands out once the owning LayoutPtr goes out of scope.
struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

}  // namespace

// Loads the alias rules into fontconfig's current configuration at most once per process, even
// when several threads lay out text at the same time; the load's result is discarded.
void register_font_aliases() {
  static std::once_flag once;
  std::call_once(once, [] {
    FcConfig* config = FcConfigGetCurrent();
    (void)FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontAliases),
                                         FcTrue);
  });
}

// Splits 0xAARRGGBB into cairo's 0..1 channels; e.g. 0xFF0078D7 gives red 0, green 0x78/255≈0.47,
// blue 0xD7/255≈0.84 and alpha 1.
void Painter::set_color(uint32_t argb) {
  cairo_set_source_rgba(cr_, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Fills the rectangle with the colour, or, when `round` is positive, a rounded rectangle whose
// corner radius is `round` times the scale; cairo_fill consumes the path.
void Painter::fill(const Rect& rect, uint32_t argb, int round) {
  set_color(argb);
  if (round <= 0) {
    cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  } else {
    const double r = round * scale_, x = rect.left, y = rect.top, w = rect.width(),
                 h = rect.height();
    // A new sub-path keeps the first arc from being joined to any current point; the quarter arcs
    // run clockwise from the top-right corner, cairo_arc joins them with the side edges, and
    // close_path adds the top edge.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr_, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  }
  cairo_fill(cr_);
}

// Parses `text` as an image reference, fetches the file from the store at the painter's scale and
// paints the source region stretched over the destination; false whenever nothing is drawn. An
// explicit `cell`, in unscaled image units, overrides the reference's source.
bool Painter::draw_image(const std::string& text, const Rect& rect, std::optional<Rect> cell) {
  if (text.empty() || rect.empty()) return false;
  const ImageRef image_ref = parse_image_ref(text);
  auto image = images_.get(image_ref.file, scale_);
  if (!image) return false;
  // No source, or "0,0,0,0", is the whole image; any other source or a destination without
  // width or height draws nothing (scaling by zero would leave the context in an error).
  Rect source = cell ? *cell : image_ref.source_for(scale_).value_or(Rect{});
  if (!cell && source == Rect{}) {
    source = {0, 0, static_cast<int>(image->width() / image->pixel_scale),
              static_cast<int>(image->height() / image->pixel_scale)};
  }
  Rect dest = rect;
  // The reference's destination is scaled and offset from the top-left corner of `rect`, so it is
  // relative to `rect`, not to the window.
  if (image_ref.dest) {
    const Rect d = image_ref.dest->scaled(scale_);
    dest = {rect.left + d.left, rect.top + d.top, rect.left + d.right, rect.top + d.bottom};
  }
  if (source.empty() || dest.empty()) return false;
  const double ps = image->pixel_scale;
  // Source coordinates become surface pixels through pixel_scale, and width and height are cut at
  // the surface's edge; e.g. a 40-wide cell at left 90 of a 100-pixel surface at pixel_scale 1
  // keeps sw 10.
  const double sx = source.left * ps, sy = source.top * ps;
  const double sw = std::min(source.width() * ps, image->width() - sx);
  const double sh = std::min(source.height() * ps, image->height() - sy);
  // A source that starts at or past the surface's edge leaves nothing to sample.
  if (sw <= 0 || sh <= 0) return false;
  cairo_save(cr_);
  cairo_rectangle(cr_, dest.left, dest.top, dest.width(), dest.height());
  cairo_clip(cr_);
  cairo_translate(cr_, dest.left, dest.top);
  // Translating, then scaling, maps the source's sw by sh pixels onto the destination box; the
  // clip keeps the pattern, placed at -sx,-sy, from painting outside it.
  cairo_scale(cr_, dest.width() / sw, dest.height() / sh);
  cairo_set_source_surface(cr_, image->surface, -sx, -sy);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
  return true;
}

// Any negative id means the default font; an unknown id also falls back to the default, and the
// result is nullptr only when the default is absent as well.
const Font* Painter::font_of(int font) const {
  auto found = fonts_.find(font < 0 ? default_font_ : font);
  if (found == fonts_.end()) found = fonts_.find(default_font_);
  return found == fonts_.end() ? nullptr : &found->second;
}

// Builds a Pango description: the face, " Bold " when bold, then size times scale rounded and
// "px". With no font entry it uses the alias family at 12, e.g. 15px at scale 1.25.
std::string Painter::font_description(int font, double scale) const {
  const Font* f = font_of(font);
  const std::string face = f && !f->face.empty() ? f->face : "微软雅黑";
  const int size = f ? f->size : 12;
  return face + (f && f->bold ? " Bold " : " ") + std::to_string(std::lround(size * scale)) +
         "px";
}

// Creates a layout for the current context that the caller must unref (LayoutPtr does). The
// aliases are registered first so the fallback family resolves; underline is one attribute
// spanning the whole text.
PangoLayout* Painter::text_layout(const std::string& text, int font, double scale) const {
  register_font_aliases();
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  PangoFontDescription* description =
      pango_font_description_from_string(font_description(font, scale).c_str());
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.c_str(), -1);
  if (const Font* f = font_of(font); f && f->underline) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  return layout;
}

namespace {

// Pango widths are in Pango units, so pixels are multiplied by PANGO_SCALE; word-char wrapping
// breaks inside a word only when that word alone is too wide.
void wrap_at(PangoLayout* layout, int width) {
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
}

// The rect shrunk on each side by the control's text padding, scaled.
Rect text_box(const Control& control, const Rect& rect, double scale) {
  const Rect pad = control.text_padding().scaled(scale);
  return {rect.left + pad.left, rect.top + pad.top, rect.right - pad.right,
          rect.bottom - pad.bottom};
}

// The top of a text of `height` in `box` by the control's vertical alignment.
// Windows' highlight colours (COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT).
constexpr uint32_t kSelectionBackground = 0xFF0078D7u;
constexpr uint32_t kSelectionText = 0xFFFFFFFFu;

// "vcenter" or "center" centres, "bottom" aligns to the box's bottom, anything else keeps the top;
// e.g. a height of 16 centred in a box from 10 to 40 starts at 17.
double text_top(const Control& control, const Rect& box, int height) {
  if (control.valign() == "vcenter" || control.valign() == "center") {
    return box.top + (box.height() - height) / 2.0;
  }
  if (control.valign() == "bottom") return box.bottom - height;
  return box.top;
}

}  // namespace

// Lays out `text` in the control's padded box, wraps multiline labels or ellipsizes end-ellipsis
// labels at the box width (at least one pixel), places it by align and valign, and clips it to the
// unpadded rect.
void Painter::draw_text(const Control& control, const std::string& text, const Rect& rect,
                        int font, uint32_t color) {
  if (text.empty() || rect.empty()) return;
  LayoutPtr layout(text_layout(text, font, scale_));
  const Rect box = text_box(control, rect, scale_);
  if (control.is(Kind::Label) && static_cast<const Label&>(control).multiline()) {
    wrap_at(layout.get(), std::max(1, box.width()));
  } else if (control.is(Kind::Label) && static_cast<const Label&>(control).end_ellipsis()) {
    pango_layout_set_width(layout.get(), std::max(1, box.width()) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  double x = box.left;
  // Text wider than the box starts left of it when centred or right-aligned; the clip to rect
  // trims what spills out.
  if (control.align() == "center") x = box.left + (box.width() - width) / 2.0;
  else if (control.align() == "right") x = box.right - width;
  const double y = text_top(control, box, height);
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.left, rect.top, rect.width(), rect.height());
  cairo_clip(cr_);
  set_color(color);
  // Rounding the origin puts the layout on whole pixels.
  cairo_move_to(cr_, std::round(x), std::round(y));
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

// Measures at scale 1, unlike text_size, so the width is in unscaled skin units; draw_tooltip
// scales it itself.
int Painter::text_width(const std::string& text, int font) {
  LayoutPtr layout(text_layout(text, font, 1.0));
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return width;
}

// Pixel size at the painter's scale, wrapped when wrap_width is positive; wrap_width is taken in
// scaled pixels.
Size Painter::text_size(const std::string& text, int font, int wrap_width) {
  LayoutPtr layout(text_layout(text, font, scale_));
  if (wrap_width > 0) wrap_at(layout.get(), wrap_width);
  Size size;
  pango_layout_get_pixel_size(layout.get(), &size.width, &size.height);
  return size;
}

void Painter::paint_border(const Control& control) {
  const Rect b = control.border_size();
  // The bitwise OR of the four sides is zero only when every side is zero.
  if (!control.border_color() || (b.left | b.top | b.right | b.bottom) == 0) return;
  const Rect r = control.rect();
  set_color(control.border_color());
  if (control.border_round() > 0) {
    // A rounded border is one stroke as wide as the widest side; the path is inset by half that
    // width so the stroke stays inside the rect.
    const double w = std::max({b.left, b.top, b.right, b.bottom}) * scale_;
    const double rr = control.border_round() * scale_;
    cairo_set_line_width(cr_, w);
    const double x = r.left + w / 2, y = r.top + w / 2, rw = r.width() - w, rh = r.height() - w;
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x + rw - rr, y + rr, rr, -M_PI / 2, 0);
    cairo_arc(cr_, x + rw - rr, y + rh - rr, rr, 0, M_PI / 2);
    cairo_arc(cr_, x + rr, y + rh - rr, rr, M_PI / 2, M_PI);
    cairo_arc(cr_, x + rr, y + rr, rr, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
    cairo_stroke(cr_);
    return;
  }
  // A square border is four filled strips, each as wide as its own side scaled; they overlap at
  // the corners.
  const Rect s = b.scaled(scale_);
  fill({r.left, r.top, r.left + s.left, r.bottom}, control.border_color());
  fill({r.left, r.top, r.right, r.top + s.top}, control.border_color());
  fill({r.right - s.right, r.top, r.right, r.bottom}, control.border_color());
  fill({r.left, r.bottom - s.bottom, r.right, r.bottom}, control.border_color());
}

// With a state image, the button draws one cell of a horizontal strip of state_count equal cells:
// 0 normal, 1 hot or focused, 2 pushed, 3 disabled. Otherwise it draws the image of its state, or
// the normal image when that one is empty.
void Painter::paint_button(Button& button) {
  const Rect r = button.rect();
  if (!button.state_image().empty() && button.state_count() > 0) {
    const ImageRef image_ref = parse_image_ref(button.state_image());
    if (auto image = images_.get(image_ref.file, scale_)) {
      // E.g. a strip 400 pixels wide at pixel_scale 2 with 4 states gives cells 50 wide, and a
      // disabled button draws x 150..200.
      const int cell_width =
          static_cast<int>(image->width() / image->pixel_scale) / button.state_count();
      const int cell_height = static_cast<int>(image->height() / image->pixel_scale);
      int index = 0;
      if (!button.enabled()) index = 3;
      else if (button.pushed()) index = 2;
      else if (button.hot() || button.focused()) index = 1;
      // Capped at the last cell: with two cells, a pushed or disabled button shows cell 1.
      index = std::min(index, button.state_count() - 1);
      draw_image(button.state_image(), r,
                 Rect{index * cell_width, 0, (index + 1) * cell_width, cell_height});
    }
  } else {
    const std::string* image = &button.normal_image();
    if (!button.enabled() && !button.disabled_image().empty()) image = &button.disabled_image();
    else if (button.pushed() && !button.pushed_image().empty()) image = &button.pushed_image();
    else if (button.hot() && !button.hot_image().empty()) image = &button.hot_image();
    draw_image(*image, r);
    if (button.focused() && button.enabled()) draw_focus_rect(r, button.text_color());
  }
  // The hot font replaces the regular font only when it is set, that is non-negative.
  const int font = button.hot() && button.hot_font() >= 0 ? button.hot_font() : button.font();
  uint32_t color = button.text_color();
  // A disabled button keeps its text colour but at alpha 0x99, about 60%.
  if (!button.enabled()) color = (color & 0x00FFFFFFu) | 0x99000000u;
  draw_text(button, button.text(), r, font, color);
}

// A dotted rectangle just inside the control, as Windows marks the button that Return presses;
// a button with a state image shows its focus in its hot cell instead. Like DrawFocusRect it
// inks every other dot of a one-dot frame, a dot being a whole pixel (a square of whole pixels at
// a larger display scale), so that each dot shows sharp and the gaps stay clear.
void Painter::draw_focus_rect(const Rect& r, uint32_t argb) {
  // The inset is 3 units scaled, but at most a quarter of each side; e.g. a 100x20 button at scale
  // 2 gets inset min(6,25,5)=5, 2-pixel dots, and 45 columns by 5 rows.
  const int inset =
      std::min({static_cast<int>(std::lround(3 * scale_)), r.width() / 4, r.height() / 4});
  const int dot = std::max(1, static_cast<int>(std::lround(scale_)));
  const int columns = (r.width() - 2 * inset) / dot, rows = (r.height() - 2 * inset) / dot;
  // Fewer than two dots across or down leaves no frame to draw.
  if (columns < 2 || rows < 2) return;
  const int left = r.left + inset, top = r.top + inset;
  // The dots alternate as a checkerboard does, so the pattern runs on round the corners.
  const auto dot_at = [&](int column, int row) {
    // Only cells whose column plus row is even are inked; all dots build one path, filled once.
    if ((column + row) % 2 != 0) return;
    cairo_rectangle(cr_, left + column * dot, top + row * dot, dot, dot);
  };
  cairo_save(cr_);
  set_color(argb);
  for (int column = 0; column < columns; ++column) {
    dot_at(column, 0);
    dot_at(column, rows - 1);
  }
  // The side columns skip the first and last rows, which the top and bottom passes already drew.
  for (int row = 1; row < rows - 1; ++row) {
    dot_at(0, row);
    dot_at(columns - 1, row);
  }
  cairo_fill(cr_);
  cairo_restore(cr_);
}

// A selected option uses its selected image, replaced by the selected pushed image, else the
// selected hot one, when present. An unselected option prefers pushed, then hot, then normal.
// Focus is a one-pixel outline set at half-pixel offsets so it covers whole pixels.
void Painter::paint_option(Option& option) {
  const Rect r = option.rect();
  const std::string* image = &option.normal_image();
  if (option.selected()) {
    image = &option.selected_image();
    if (option.pushed() && !option.selected_pushed_image().empty()) {
      image = &option.selected_pushed_image();
    } else if (option.hot() && !option.selected_hot_image().empty()) {
      image = &option.selected_hot_image();
    }
  } else if (option.pushed() && !option.pushed_image().empty()) {
    image = &option.pushed_image();
  } else if (option.hot() && !option.hot_image().empty()) {
    image = &option.hot_image();
  }
  draw_image(*image, r);
  if (option.focused()) {
    set_color(0x803643FFu);
    cairo_set_line_width(cr_, 1);
    cairo_rectangle(cr_, r.left + 0.5, r.top + 0.5, r.width() - 1, r.height() - 1);
    cairo_stroke(cr_);
  }
  draw_text(option, option.text(), r, option.font(), option.text_color());
}

namespace {

struct FontOptionsRelease {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, FontOptionsRelease>;

// The font options a layout made on `cr` takes (its target's, merged with the context's own): a
// layout made for other options would place its glyphs otherwise.
unsigned long font_options_hash(cairo_t* cr) {
  FontOptionsPtr options(cairo_font_options_create()), own(cairo_font_options_create());
  cairo_surface_get_font_options(cairo_get_target(cr), options.get());
  cairo_get_font_options(cr, own.get());
  // The context's own options override the target's in the fields they set.
  cairo_font_options_merge(options.get(), own.get());
  return cairo_font_options_hash(options.get());
}

}  // namespace

// The field's text is laid out once per text, font and scale and kept with the field; a paint
// after a caret key, a selection or a click draws the kept layout.
const EditLayout& Painter::edit_layout(RichEdit& edit) const {
  // The key joins the font description, underline and font options hash, so a change in any of
  // them, such as a new scale, makes a new layout that the edit keeps and returns by reference.
  const Font* font = font_of(edit.font());
  const std::string key = font_description(edit.font(), scale_) +
                          (font && font->underline ? " underlined" : "") + " options " +
                          std::to_string(font_options_hash(cr_));
  if (const EditLayout* kept = edit.text_layout(key)) return *kept;
  return edit.keep_text_layout(
      std::make_unique<EditLayout>(text_layout(edit.text(), edit.font(), scale_), edit.text(), key));
}

// Draws the edit's state image, then its text, scrolled so that a focused caret stays in view, and
// stores the scroll and the text's left edge on the edit. The selection and caret are drawn only
// while the edit has the focus.
void Painter::paint_edit(RichEdit& edit) {
  const Rect r = edit.rect();
  const std::string* image = &edit.normal_image();
  if (edit.focused() && !edit.focused_image().empty()) image = &edit.focused_image();
  else if (edit.hot() && !edit.hot_image().empty()) image = &edit.hot_image();
  draw_image(*image, r);
  const Rect view = edit_text_view(edit, scale_);
  if (view.empty()) return;
  const EditLayout& laid_out = edit_layout(edit);
  PangoLayout* layout = laid_out.pango();
  const int width = laid_out.width(), height = laid_out.height();
  const std::vector<RichEdit::CaretStop>& stops = laid_out.stops();
  const int caret_x = caret_stop_x(stops, edit.caret());
  // At least one pixel and as many whole pixels as the scale truncated: 1 at scale 1.5, 2 at scale
  // 2.
  const int caret_width = std::max(1, static_cast<int>(scale_));
  // A focused field follows its caret; one without the focus stays where it was left.
  edit.set_scroll(edit.focused() ? edit_scroll_for_caret(edit.scroll(), caret_x, caret_width,
                                                         width, view.width())
                                 : std::clamp(edit.scroll(), 0,
                                              std::max(0, width - view.width())));
  // The text starts left of the view by the scroll; e.g. text 300 wide in a view 200 wide,
  // unfocused, has its scroll clamped to 0..100.
  const int x = view.left - edit.scroll();
  const double y = text_top(edit, view, height);
  edit.set_text_left(x);
  cairo_save(cr_);
  // The clip spans the view's width but the control's full height.
  cairo_rectangle(cr_, view.left, r.top, view.width(), r.height());
  cairo_clip(cr_);
  set_color(edit.text_color());
  cairo_move_to(cr_, x, std::round(y));
  pango_cairo_show_layout(cr_, layout);
  cairo_restore(cr_);
  if (!edit.focused()) return;
  // The selection, as Windows' edit control shows it while it has the focus: the highlight
  // behind, the text over it in the highlighted text colour.
  const auto [first, last] = edit.selection();
  // The band runs between the x positions of the two caret stops, clipped to the view; the text is
  // then drawn again, clipped to the band, in the highlight text colour over the highlight.
  if (first != last) {
    const Rect band{std::max(view.left, x + caret_stop_x(stops, first)), view.top,
                    std::min(view.right, x + caret_stop_x(stops, last)), view.bottom};
    if (!band.empty()) {
      cairo_save(cr_);
      cairo_rectangle(cr_, band.left, band.top, band.width(), band.height());
      cairo_clip(cr_);
      fill(band, kSelectionBackground);
      set_color(kSelectionText);
      cairo_move_to(cr_, x, std::round(y));
      pango_cairo_show_layout(cr_, layout);
      cairo_restore(cr_);
    }
  }
  // The caret, in the text colour.
  fill({x + caret_x, view.top, x + caret_x + caret_width, view.bottom}, edit.text_color());
}

// Draws the background image, then the foreground image clipped to width × (value − minimum) /
// (maximum − minimum), with value clamped into the range; e.g. min 0, max 200, value 50 fills 30
// of a bar 120 wide.
void Painter::paint_progress(Progress& progress) {
  const Rect r = progress.rect();
  draw_image(progress.bk_image(), r);
  // The skin's range may span every int: the fraction is taken in 64 bits.
  const int64_t range = int64_t{progress.maximum()} - progress.minimum();
  // An empty or reversed range shows only the background.
  if (range <= 0) return;
  const int64_t done = std::clamp<int64_t>(int64_t{progress.value()} - progress.minimum(), 0, range);
  const int filled = static_cast<int>(r.width() * done / range);
  if (filled <= 0) return;
  cairo_save(cr_);
  cairo_rectangle(cr_, r.left, r.top, filled, r.height());
  cairo_clip(cr_);
  draw_image(progress.fore_image(), r);
  cairo_restore(cr_);
}

// Skips empty or hidden controls. The background colour and image come first, the kind's own
// painting next and the border last, over the content; a progress bar skips the shared background
// image, and paint_progress draws its own.
void Painter::paint_control(Control& control) {
  const Rect r = control.rect();
  if (r.empty() || !control.visible()) return;
  if (control.bk_color()) fill(r, control.bk_color(), control.border_round());
  if (!control.is(Kind::Progress)) draw_image(control.bk_image(), r);
  switch (control.kind()) {
    case Kind::Button: paint_button(static_cast<Button&>(control)); break;
    case Kind::Option: paint_option(static_cast<Option&>(control)); break;
    case Kind::RichEdit: paint_edit(static_cast<RichEdit&>(control)); break;
    case Kind::Progress: paint_progress(static_cast<Progress&>(control)); break;
    case Kind::Label:
      draw_text(control, control.text(), r, control.font(), control.text_color());
      break;
    default: break;
  }
  paint_border(control);
}

// Keeps a reference to the context's current group target and records the starting matrix and,
// unless the context is already in error, its clip extents, so paint_contained can rebuild a
// matching context.
Painter::Painter(cairo_t* cr, ImageStore& images, const std::map<int, Font>& fonts,
                 int default_font, double scale)
    : cr_(cr),
      target_(cairo_surface_reference(cairo_get_group_target(cr))),
      images_(images),
      fonts_(fonts),
      default_font_(default_font),
      scale_(scale) {
  cairo_get_matrix(cr, &start_matrix_);
  if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
    start_clip_.emplace();
    cairo_clip_extents(cr, &start_clip_->x1, &start_clip_->y1, &start_clip_->x2,
                       &start_clip_->y2);
  }
}

void Painter::paint_contained(Control& control) {
  cairo_save(cr_);
  paint_control(control);
  cairo_restore(cr_);
  if (cairo_status(cr_) == CAIRO_STATUS_SUCCESS) return;
  // A cairo context in error stays so and draws nothing more: the next control gets a new one on
  // the same surface, as the painter's context was when it began.
  ContextPtr renewed(cairo_create(target_.get()));
  // If the new context is in error too, the painter keeps drawing on the old one.
  if (cairo_status(renewed.get()) != CAIRO_STATUS_SUCCESS) return;
  // The clip comes back as the rectangle of its recorded extents.
  cairo_set_matrix(renewed.get(), &start_matrix_);
  if (start_clip_) {
    const Extents& clip = *start_clip_;
    cairo_rectangle(renewed.get(), clip.x1, clip.y1, clip.x2 - clip.x1, clip.y2 - clip.y1);
    cairo_clip(renewed.get());
  }
  // The painter owns the renewed context, which replaces any earlier one; cr_ then points into it.
  renewed_ = std::move(renewed);
  cr_ = renewed_.get();
}

// Paints a visible, non-empty control before its children, the non-floating ones first in order,
// so each floating child covers them; a hidden or empty parent hides its whole subtree.
void Painter::paint_tree(Control& root) {
  if (!root.visible() || root.rect().empty()) return;
  paint_contained(root);
  for (auto& child : root.children()) {
    if (!child->floating()) paint_tree(*child);
  }
  // Floating controls lie above their siblings.
  for (auto& child : root.children()) {
    if (child->floating()) paint_tree(*child);
  }
}

// The box is the text's unscaled width plus 12, times the scale, by 22 times the scale, moved
// inside bounds; when larger than bounds it keeps the left and top edges. E.g. text 88 wide at
// scale 1.5 gives 150x33.
void Painter::draw_tooltip(const std::string& text, int x, int y, uint32_t background,
                           uint32_t color, const Rect& bounds) {
  Label label;
  label.set_attribute("align", "center");
  const int w = static_cast<int>(std::lround((text_width(text, -1) + 12) * scale_));
  const int h = static_cast<int>(std::lround(22 * scale_));
  x = std::clamp(x, bounds.left, std::max(bounds.left, bounds.right - w));
  y = std::clamp(y, bounds.top, std::max(bounds.top, bounds.bottom - h));
  const Rect box{x, y, x + w, y + h};
  label.set_rect(box);
  fill(box, background);
  set_color(color);
  cairo_set_line_width(cr_, 1);
  // Half-pixel offsets put the one-pixel outline on whole pixels just inside the box.
  cairo_rectangle(cr_, box.left + 0.5, box.top + 0.5, box.width() - 1, box.height() - 1);
  cairo_stroke(cr_);
  // The label only carries centre alignment and the rect into draw_text.
  draw_text(label, text, box, -1, color);
}

}  // namespace uikit

// A sanitized build's leak check leaves out what the kit's libraries keep for the life of the
// process (uikit/leak_suppressions.h).
extern "C" const char* __lsan_default_suppressions() { return uikit::kLeakSuppressions; }
