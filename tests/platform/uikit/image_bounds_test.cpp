// No image of a skin is decoded past the kit's bounds (uikit/image_bounds.h): a damaged or
// swapped skin whose image declares more pixels than cairo can hold on a side, or more than the
// bounds allow, whose image data inflates past what its size needs, or an SVG that embeds a
// large image, paints as a skin without that image, in a child to which the painting adds less
// than 256 MiB of resident memory and of address space; an image within the bounds is drawn as
// before.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "hostile_png.h"
#include "painted_surface.h"
#include "png_bytes.h"
#include "skin_bytes.h"
#include "support/watched_child.h"
#include "uikit/image_bounds.h"
#include "uikit/images.h"
#include "uikit/layout.h"

namespace uikit {
namespace {

// An SVG of `width` x `height` pixels filled black.
std::string black_svg(int width, int height) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}"><rect width="100%" height="100%" fill="#000"/></svg>)",
      width, height);
}

// An SVG of 200 x 200 pixels that draws in the image at `url` over all of itself.
std::string svg_embedding(const std::string& url) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"><image width="200" height="200" href="{}"/></svg>)",
      url);
}

std::string png_data_url(const std::string& png) {
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  std::string url = std::string("data:image/png;base64,") + base64;
  g_free(base64);
  return url;
}

constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlack = 0xFF000000u;

// A window of one green view whose picture control shows the skin's image `file`.
std::string picture_layout(const std::string& file) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><Window size="200,100"><VerticalLayout bkcolor="#FF00FF00"><Control name="picture" bkimage="{}"/></VerticalLayout></Window>)",
      file);
}

// Paints the window with `image` as its picture and answers the colour in its middle.
uint32_t painted_colour(const std::string& file, const std::string& image, double scale) {
  const std::string bytes = make_skin({{file, image}});
  auto skin = open_skin(bytes);
  EXPECT_TRUE(skin) << skin.error().message;
  if (!skin) return 0;
  auto document = parse_layout_text(picture_layout(file), &*skin);
  EXPECT_TRUE(document) << document.error().message;
  if (!document) return 0;
  layout_document(*document, scale);
  const PaintedSurface surface = paint_document(*document, scale, &*skin);
  return pixel_at(surface.get(), static_cast<int>(100 * scale), static_cast<int>(50 * scale));
}

TEST(ImageBoundsTest, ASkinWithAnImagePastTheBoundsPaintsItAsMissing) {
  constexpr uint64_t kBound = 256ull << 20;
  const struct {
    const char* what;
    std::string file;
    std::string image;
    double scale;
    uint32_t colour;  // in the picture's middle: the view's green where the image is missing
  } cases[] = {
      {"32,768 pixels wide", "Image/picture.png", black_png(32768, 16), 1.0, kGreen},
      {"10,000 x 10,000 pixels", "Image/picture.png", black_png(10000, 10000), 1.0, kGreen},
      {"an SVG of 20,000 x 20,000 pixels", "Image/picture.svg", black_svg(20000, 20000), 1.0,
       kGreen},
      {"an SVG within the bounds at 100 %, past them at 200 %", "Image/picture.svg",
       black_svg(2048, 2048), 2.0, kGreen},
      {"a 1 x 1 PNG whose image data inflates to 1 GiB", "Image/picture.png",
       png_with_data({}, zeros_zlib(1024)), 1.0, kGreen},
      {"a PNG with CgBI after its header, whose data inflates raw to 1 GiB", "Image/picture.png",
       cgbi_png(), 1.0, kGreen},
      {"a PNG whose last IDAT, cut off, declares 1 GiB", "Image/picture.png", cut_off_png(), 1.0,
       kGreen},
      {"an SVG embedding a 20,000 x 20,000 PNG", "Image/picture.svg",
       svg_embedding(png_data_url(black_png(20000, 20000))), 1.0, kGreen},
      {"an SVG embedding a 30,000 x 30,000 SVG", "Image/picture.svg",
       svg_embedding("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' "
                     "width='30000' height='30000'%3E%3Crect width='100%25' height='100%25'/%3E"
                     "%3C/svg%3E"),
       1.0, kGreen},
      {"a PNG within the bounds", "Image/picture.png", black_png(64, 64), 1.0, kBlack},
      {"an SVG within the bounds", "Image/picture.svg", black_svg(64, 64), 2.0, kBlack},
  };
  for (const auto& c : cases) {
    // The child starts from this process's resident size (what earlier tests left with the
    // sanitizer's allocator counts too): the bounds are on what the painting adds to it.
    const uint64_t before = knt::test::resident_bytes();
    // A decoder may also ask for memory it never touches: the child answers 2 when its address
    // space grew by the bound or more.
    const knt::test::WatchedChild child = knt::test::run_watched(
        [&] {
          const uint64_t space_before = knt::test::address_space_peak_bytes();
          const bool painted = painted_colour(c.file, c.image, c.scale) == c.colour;
          if (knt::test::address_space_peak_bytes() - space_before >= kBound) return 2;
          return painted ? 0 : 1;
        },
        before + 2 * kBound);
    const uint64_t added = child.peak_resident_bytes - std::min(child.peak_resident_bytes,
                                                                child.resident_at_fork);
    EXPECT_FALSE(child.passed_watchdog) << c.what << ": painting took more than 512 MiB";
    EXPECT_NE(child.exit_code, 2) << c.what << ": painting asked for 256 MiB or more";
    EXPECT_EQ(child.exit_code, 0) << c.what << ": crashed, or not painted as expected";
    EXPECT_LT(added, kBound) << c.what << ": painting took " << (added >> 20) << " MiB";
  }
}

TEST(ImageBoundsTest, AnImagePastEitherBoundIsRefused) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    double width, height;
    bool allowed;
  } cases[] = {
      {1, 1, true},         {4096, 1024, true},   {1024, 4096, true},  {2048, 2048, true},
      {4097, 1, false},     {1, 4097, false},     {2049, 2048, false}, {4096, 1025, false},
      {32768, 1, false},    {10000, 10000, false}, {0, 5, false},      {5, 0, false},
      {kNan, 1, false},     {1, kInfinity, false}, {-3, 4, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_size_allowed(c.width, c.height), c.allowed) << c.width << " x " << c.height;
    if (!std::isfinite(c.width) || !std::isfinite(c.height) || c.width < 1 || c.height < 1) {
      continue;
    }
    // Each decoder follows the bound: PNG through the kit's own, SVG through librsvg.
    const auto w = static_cast<uint32_t>(c.width), h = static_cast<uint32_t>(c.height);
    cairo_surface_t* png = decode_png(black_png(w, h));
    EXPECT_EQ(png != nullptr, c.allowed) << "PNG " << w << " x " << h;
    if (png) {
      EXPECT_EQ(cairo_image_surface_get_width(png), static_cast<int>(w));
      cairo_surface_destroy(png);
    }
    cairo_surface_t* svg = render_svg(black_svg(static_cast<int>(w), static_cast<int>(h)), 1.0);
    EXPECT_EQ(svg != nullptr, c.allowed) << "SVG " << w << " x " << h;
    if (svg) cairo_surface_destroy(svg);
  }
  // An SVG's bound is its size at the display scale it is rendered at.
  cairo_surface_t* at_100 = render_svg(black_svg(2048, 2048), 1.0);
  EXPECT_NE(at_100, nullptr);
  if (at_100) cairo_surface_destroy(at_100);
  EXPECT_EQ(render_svg(black_svg(2048, 2048), 2.0), nullptr);
  EXPECT_EQ(decode_rgba(black_png(10000, 10000)), std::nullopt);
  EXPECT_EQ(decode_rgba("no image"), std::nullopt);
}

}  // namespace
}  // namespace uikit
