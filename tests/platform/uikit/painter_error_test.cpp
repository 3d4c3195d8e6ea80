// A control's drawing never reaches the next one: an image string whose destination or source has
// no area is skipped (scaling by zero would put the cairo context in a lasting error), and a
// control that leaves the context in an error leaves the next control a new one, so the rest of
// the window is drawn.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "painted_surface.h"
#include "png_bytes.h"
#include "skin_bytes.h"
#include "uikit/layout.h"

namespace uikit {
namespace {

constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kRed = 0xFFFF0000u;

// A green view with two controls side by side, 100 pixels wide each: the first shows the image
// string `image`, the second is red.
std::string two_controls(const std::string& image) {
  return fmt::format(
      R"~(<?xml version="1.0" encoding="utf-8"?><Window size="200,100"><HorizontalLayout bkcolor="#FF00FF00"><Control bkimage="{}" width="100"/><Control bkcolor="#FFFF0000" width="100"/></HorizontalLayout></Window>)~",
      image);
}

class PainterErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = make_skin({{"Image/black.png", black_png(20, 20)}});
    auto skin = open_skin(bytes_);
    ASSERT_TRUE(skin) << skin.error().message;
    skin_.emplace(std::move(*skin));
  }
  std::optional<LayoutDocument> document(const std::string& image) {
    auto document = parse_layout_text(two_controls(image), &*skin_);
    EXPECT_TRUE(document) << document.error().message;
    if (!document) return std::nullopt;
    layout_document(*document, 1.0);
    return std::move(*document);
  }

  std::string bytes_;
  std::optional<SkinArchive> skin_;
};

TEST_F(PainterErrorTest, AnImageWithoutAreaIsSkippedAndTheNextControlDrawn) {
  for (const char* image :
       {"file='Image/black.png' dest='0,0,0,10'", "file='Image/black.png' dest='0,0,10,0'",
        "file='Image/black.png' dest='10,0,0,10'", "file='Image/black.png' source='0,0,0,10'",
        "file='Image/black.png' source='5,5,5,5'"}) {
    auto doc = document(image);
    ASSERT_TRUE(doc);
    const PaintedSurface surface = paint_document(*doc, 1.0, &*skin_);
    EXPECT_EQ(pixel_at(surface.get(), 5, 5), kGreen) << image << ": the image is not drawn";
    EXPECT_EQ(pixel_at(surface.get(), 150, 50), kRed) << image << ": the next control is drawn";
  }
}

TEST_F(PainterErrorTest, AContextInAnErrorReachesNoFurtherControl) {
  auto doc = document("file='Image/black.png'");
  ASSERT_TRUE(doc);
  PaintedSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100));
  cairo_t* cr = cairo_create(surface.get());
  ImageStore images(&*skin_);
  {
    Painter painter(cr, images, doc->fonts, doc->default_font, 1.0);
    // The context falls into an error before the first control is drawn, as a control's own
    // drawing would leave it.
    cairo_scale(cr, 0, 0);
    ASSERT_NE(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    painter.paint_tree(*doc->root);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface.get());
  EXPECT_EQ(pixel_at(surface.get(), 50, 50), 0xFF000000u) << "the image after it is drawn";
  EXPECT_EQ(pixel_at(surface.get(), 150, 50), kRed) << "the red control after it is drawn";
}

}  // namespace
}  // namespace uikit
