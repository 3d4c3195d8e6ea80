// All drawing of the kit goes through the painter: backgrounds, state images, text through pango
// (fontconfig resolves the skin's face, "微软雅黑", to an installed CJK face), borders, the
// progress bar, the edit caret and tooltips, on a cairo surface in window pixels.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <cairo.h>

#include "uikit/control.h"
#include "uikit/images.h"
#include "uikit/layout_parser.h"

using PangoLayout = struct _PangoLayout;

namespace uikit {

// Maps the skin's Windows face names to installed faces (once per process).
void register_font_aliases();

class Painter {
 public:
  Painter(cairo_t* cr, ImageStore& images, const std::map<int, Font>& fonts, int default_font,
          double scale);

  // Paints `root` and its subtree, each control on its own: a control whose drawing puts the
  // cairo context in an error leaves the next one a new context, so the rest is still drawn.
  void paint_tree(Control& root);
  void paint_control(Control& control);
  // Draws an image string into `rect` (window pixels); false when the image is missing.
  bool draw_image(const std::string& spec, const Rect& rect, std::optional<Rect> cell = {});
  void draw_text(const Control& control, const std::string& text, const Rect& rect, int font,
                 uint32_t color);
  void fill(const Rect& rect, uint32_t argb, int round = 0);
  void draw_tooltip(const std::string& text, int x, int y, uint32_t background, uint32_t color,
                    const Rect& bounds);
  // The unscaled width of a text in a font.
  int text_width(const std::string& text, int font);
  // The size in window pixels of a text in a font at the painter's scale, wrapped at
  // `wrap_width` window pixels (0: not wrapped).
  Size text_size(const std::string& text, int font, int wrap_width);

 private:
  void set_color(uint32_t argb);
  void paint_button(Button& button);
  void paint_option(Option& option);
  void paint_edit(RichEdit& edit);
  // The field's kept layout for the painter's scale, laid out anew when it has none for it.
  const EditLayout& edit_layout(RichEdit& edit) const;
  void paint_progress(Progress& progress);
  void paint_border(const Control& control);
  void draw_focus_rect(const Rect& r, uint32_t argb);
  std::string font_description(int font, double scale) const;
  // A pango layout of `text` in `font` at `scale`; the caller unrefs it.
  PangoLayout* text_layout(const std::string& text, int font, double scale) const;
  const Font* font_of(int font) const;

  struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  };
  using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;
  struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  struct Extents {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  };
  void paint_contained(Control& control);

  cairo_t* cr_;  // the caller's context, or renewed_ once that went into an error
  ContextPtr renewed_;
  std::unique_ptr<cairo_surface_t, SurfaceRelease> target_;  // what cr_ draws on
  cairo_matrix_t start_matrix_{};
  std::optional<Extents> start_clip_;  // none when the caller's context began in an error
  ImageStore& images_;
  const std::map<int, Font>& fonts_;
  int default_font_;
  double scale_;
};

}  // namespace uikit
