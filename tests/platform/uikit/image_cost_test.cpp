// What an image of the skin may cost is what its size allows, not what its bytes ask for: a PNG's
// image data inflates to exactly what its declared size needs, only a PNG reaches the PNG decoder,
// an SVG draws in nothing from outside itself and applies no filter, and a window's images stay
// within one budget in all (uikit/image_bounds.h). A refused image is drawn as missing.
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "painted_surface.h"
#include "png_bytes.h"
#include "skin_bytes.h"
#include "support/watched_child.h"
#include "uikit/image_bounds.h"
#include "uikit/images.h"
#include "uikit/layout.h"

namespace uikit {
namespace {

constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlack = 0xFF000000u;

// Each case's needed count is one filter byte per row plus its packed samples, summed over the
// seven Adam7 passes when interlaced; for 5 x 4 RGB at 16 bits a row is 1 + 5 * 6 = 31 bytes,
// times 4 rows is 124.
TEST(ImageCostTest, APngDecodesOnlyWhenItsDataInflatesToWhatItsSizeNeeds) {
  const struct {
    PngLayout layout;
    // For the 3 x 3 interlaced grey case the passes give 2 + 0 + 0 + 2 + 3 + 4 + 4 = 15, because
    // passes 2 and 3 start at column 4 or row 4 and so hold no pixel of a 3 x 3 image.
    size_t needed;  // filter bytes and packed rows, of each pass when interlaced
  } cases[] = {
      {{.width = 1, .height = 1}, 2},
      {{.width = 10, .height = 1, .bit_depth = 1}, 3},
      {{.width = 5, .height = 4, .bit_depth = 16, .colour_type = 2}, 124},
      {{.width = 3, .height = 3, .interlaced = true}, 15},
      {{.width = 2, .height = 2, .colour_type = 6, .interlaced = true}, 19},
      {{.width = 9, .height = 9, .colour_type = 4, .interlaced = true}, 181},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} x {}, {} bit, colour type {}{}", c.layout.width,
                                         c.layout.height, c.layout.bit_depth,
                                         c.layout.colour_type,
                                         c.layout.interlaced ? ", interlaced" : "");
    // Zero bytes decode because a filter byte of zero means no filter, so exactly the needed count
    // of zeros is a valid image of the declared size.
    const auto decoded = decode_rgba(png_with_data(c.layout, zlib_of(std::string(c.needed, '\0'))));
    ASSERT_TRUE(decoded) << what;
    EXPECT_EQ(decoded->width, static_cast<int>(c.layout.width)) << what;
    EXPECT_EQ(decoded->height, static_cast<int>(c.layout.height)) << what;
    // One byte short, one byte over, and 4096 bytes over must all be refused, so the decoder
    // accepts only an exact match with the declared size.
    for (const size_t inflated : {c.needed - 1, c.needed + 1, c.needed + 4096}) {
      EXPECT_EQ(decode_rgba(png_with_data(c.layout, zlib_of(std::string(inflated, '\0')))),
                std::nullopt)
          << what << ", data of " << inflated << " bytes";
    }
  }
  // A stream that does not end, or is no zlib stream, is refused too.
  const PngLayout one_pixel{};
  // Cutting 5 bytes drops the 4-byte Adler-32 trailer of the zlib stream and the last deflate byte
  // before it, so the stream never reaches its end.
  const std::string two_bytes = zlib_of(std::string(2, '\0'));
  EXPECT_EQ(decode_rgba(png_with_data(one_pixel, two_bytes.substr(0, two_bytes.size() - 5))),
            std::nullopt);
  EXPECT_EQ(decode_rgba(png_with_data(one_pixel, "no zlib")), std::nullopt);
  // 1 GiB of zeros for one pixel is refused after what the pixel needs, in a few kilobytes.
  EXPECT_EQ(decode_rgba(png_with_data(one_pixel, zeros_zlib(1024))), std::nullopt);
  // Image data that runs on after its stream's end is refused, a megabyte or a few bytes of it.
  EXPECT_EQ(decode_rgba(png_with_data(one_pixel, two_bytes + std::string(1 << 20, '\0'))),
            std::nullopt);
  // Even 16 bytes of zeros after a complete stream are refused, not only a large run of them.
  EXPECT_EQ(decode_rgba(png_with_data(one_pixel, two_bytes + std::string(16, '\0'))),
            std::nullopt);
}

// Fits stb_image_write's write callback; `context` must point to the std::string that collects the
// encoded file.
void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

// JPEG and BMP files come from stb_image_write, so they are real encodings that other decoders
// would accept; decode_rgba and decode_png must still refuse them.
TEST(ImageCostTest, OnlyAPngReachesThePngDecoder) {
  // Eight by eight RGBA pixels, four bytes each, all 0x7F, as the stb writers take them with 4
  // components.
  const std::string pixels(8 * 8 * 4, '\x7F');
  std::string jpeg, bmp;
  ASSERT_NE(stbi_write_jpg_to_func(append_to, &jpeg, 8, 8, 4, pixels.data(), 90), 0);
  ASSERT_NE(stbi_write_bmp_to_func(append_to, &bmp, 8, 8, 4, pixels.data()), 0);
  // A PNG signature followed only by IEND, with no IHDR chunk.
  std::string no_header = "\x89PNG\r\n\x1a\n";
  append_chunk(no_header, "IEND", "");
  // PNG allows no depth of 3 bits, and colour type 2 (RGB) allows only 8 or 16 bits, so both
  // headers are invalid even though their data sizes would match a 1 x 1 image.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a JPEG", jpeg},
      {"a BMP", bmp},
      {"a PNG signature without a header", no_header},
      {"a PNG signature over a JPEG", "\x89PNG\r\n\x1a\n" + jpeg},
      {"a PNG of 3 bits a sample", png_with_data({.bit_depth = 3}, zlib_of(std::string(2, '\0')))},
      {"an RGB PNG of 4 bits a sample",
       png_with_data({.bit_depth = 4, .colour_type = 2}, zlib_of(std::string(3, '\0')))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_rgba(c.bytes), std::nullopt) << c.what;
    EXPECT_EQ(decode_png(c.bytes), nullptr) << c.what;
  }
  // A valid PNG still decodes, so the refusals above are not the decoder refusing everything.
  EXPECT_NE(decode_rgba(black_png(8, 8)), std::nullopt);
}

// An SVG of 20 x 20 pixels holding `body`.
std::string svg_of(const std::string& body, const std::string& before = "") {
  // The root element declares the xlink and xi prefixes so that cases can use them; `before` comes
  // ahead of the root, for an XML declaration, a doctype or a processing instruction.
  return before +
         R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
         R"~(xmlns:xi="http://www.w3.org/2001/XInclude" width="20" height="20">)~" +
         body + "</svg>";
}

TEST(ImageCostTest, AnSvgIsRenderedOnlyWhenItDrawsInNothingFromOutsideAndNoFilter) {
  // A data: URI of a PNG, used as an outside source for images to draw in.
  const std::string small_png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgAB"
      "SK+kcQAAAABJRU5ErkJggg==";
  const std::string rect = R"~(<rect width="20" height="20" fill="#000"/>)~";
  const std::string filtered = R"~(<rect width="20" height="20" filter="url(#f)"/>)~";
  // Every reference here points inside the document (#r, #g, #c), including a clip-path URL with
  // spaces and quotes and a fill in a style property, so it must still render.
  const std::string own =
      R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="#000"/></linearGradient>)~"
      R"~(<g id="r">)~" + rect + R"~(</g><clipPath id="c">)~" + rect + "</clipPath></defs>"
      R"~(<use href="#r"/><use xlink:href="#r"/><rect width="20" height="20" fill="url(#g)" )~"
      R"~(clip-path="url( '#c' )" style="fill: url(#g)"/>)~";
  // `rendered` is true only for the two cases that draw in nothing from outside and use no filter.
  const struct {
    const char* what;
    std::string svg;
    bool rendered;
  } cases[] = {
      {"shapes, a gradient, a clip path and uses of its own elements", svg_of(own), true},
      {"a UTF-8 declaration", svg_of(rect, R"~(<?xml version="1.0" encoding="UTF-8"?>)~"), true},
      {"an <image> of a data: URI",
       svg_of(R"~(<image width="20" height="20" href=")~" + small_png + R"~("/>)~"), false},
      {"an <image> of a file",
       svg_of(R"~(<image width="20" height="20" xlink:href="a.png"/>)~"), false},
      {"an <svg:image>",
       R"~(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="20" height="20">)~"
       R"~(<svg:image width="20" height="20" href=")~" + small_png + R"~("/></svg:svg>)~",
       false},
      {"a filter",
       svg_of(R"~(<filter id="f"><feTurbulence baseFrequency="0.5"/>)~"
              R"~(<feGaussianBlur stdDeviation="9"/></filter>)~" + filtered),
       false},
      {"a filter's image",
       svg_of(R"~(<filter id="f"><feImage href=")~" + small_png + R"~("/></filter>)~" + filtered),
       false},
      {"a CSS filter attribute",
       svg_of(R"~(<rect width="20" height="20" filter="blur(5)"/>)~"), false},
      {"a CSS filter property",
       svg_of(R"~(<rect width="20" height="20" style="FILTER: blur(5px)"/>)~"), false},
      {"a style sheet", svg_of("<style>@import url(a.css);</style>" + rect), false},
      {"a style sheet instruction",
       svg_of(rect, R"~(<?xml-stylesheet type="text/css" href="data:text/css,rect{fill:red}"?>)~"),
       false},
      {"an entity",
       svg_of("&e;", R"~(<!DOCTYPE svg [<!ENTITY e "<rect width='20' height='20'/>">]>)~"),
       false},
      {"an XInclude", svg_of(R"~(<xi:include href="data:text/plain,x" parse="text"/>)~"), false},
      {"a use of another document", svg_of(R"~(<use href="other.svg#r"/>)~"), false},
      {"a use of a data: document",
       svg_of(R"~(<use href="data:image/svg+xml,%3Csvg id='r'/%3E#r"/>)~"), false},
      {"a paint of another document",
       svg_of(R"~(<rect width="20" height="20" fill="URL(other.svg#g)"/>)~"), false},
      {"a URL behind a character reference",
       svg_of(R"~(<use href="&#100;ata:image/svg+xml,x#r"/>)~"), false},
      {"a CSS escape",
       svg_of(R"~(<rect width="20" height="20" fill="u\72l(other.svg#g)"/>)~"), false},
      {"another encoding", svg_of(rect, R"~(<?xml version="1.0" encoding="ISO-8859-1"?>)~"),
       false},
      {"text before the markup", "x" + svg_of(rect), false},
      {"more than 256 KiB", svg_of(rect + "<!--" + std::string(kMaxSvgBytes, ' ') + "-->"), false},
  };
  for (const auto& c : cases) {
    // render_svg returns a surface the caller destroys, or null when it refuses the SVG.
    cairo_surface_t* surface = render_svg(c.svg, 1.0);
    EXPECT_EQ(surface != nullptr, c.rendered) << c.what;
    if (surface) cairo_surface_destroy(surface);
  }
}

// Forty 2,048 x 2,048 pictures are 640 MiB decoded, far past the budget, while each is only a few
// kilobytes in the skin.
TEST(ImageCostTest, AWindowsImagesStayWithinOneBudget) {
  constexpr int kPictures = 40;
  // 2,048 * 2,048 * 4 = 16 MiB of decoded pixels for each picture at scale 1.
  constexpr size_t kPictureBytes = size_t{2048} * 2048 * 4;
  SkinEntries entries;
  for (int i = 0; i < kPictures; ++i) {
    entries.emplace_back(fmt::format("Image/p{}.png", i), black_png(2048, 2048));
  }
  const std::string bytes = make_skin(entries);
  auto skin = open_skin(bytes);
  ASSERT_TRUE(skin) << skin.error().message;

  ImageStore images(&*skin);
  int present = 0;
  for (int i = 0; i < kPictures; ++i) {
    if (images.get(fmt::format("Image/p{}.png", i), 1.0)) ++present;
  }
  // Integer division: the store decodes as many whole pictures as the budget holds and refuses the
  // rest.
  EXPECT_EQ(present, static_cast<int>(kMaxDecodedBytes / kPictureBytes));
  EXPECT_LE(images.decoded_bytes(), kMaxDecodedBytes);

  // Painted, the first pictures show and the rest are missing, and the painting adds less than
  // 256 MiB of resident memory.
  constexpr uint64_t kBound = 256ull << 20;
  // Resident memory before the child runs; the watchdog limit is set 512 MiB above it.
  const uint64_t before = knt::test::resident_bytes();
  const knt::test::WatchedChild child = knt::test::run_watched(
      [&] {
        const std::string layout = pictures_layout("Image/p{}.png", kPictures, 5, "200,100");
        auto document = parse_layout_text(layout, &*skin);
        if (!document) return 2;
        layout_document(*document, 1.0);
        const PaintedSurface surface = paint_document(*document, 1.0, &*skin);
        const bool first_shown = pixel_at(surface.get(), 2, 50) == kBlack;
        // With kPictures = 40 this reads x = 197, near the right end of the row, which must stay
        // green because that picture was refused.
        const bool last_missing = pixel_at(surface.get(), 5 * kPictures - 3, 50) == kGreen;
        return first_shown && last_missing ? 0 : 1;
      },
      before + 2 * kBound);
  // Growth from the moment of the fork to the peak, clamped to zero when the peak reads below the
  // starting value so the unsigned subtraction cannot wrap.
  const uint64_t added =
      child.peak_resident_bytes - std::min(child.peak_resident_bytes, child.resident_at_fork);
  EXPECT_FALSE(child.passed_watchdog) << "painting took more than 512 MiB";
  EXPECT_EQ(child.exit_code, 0) << "crashed, or not painted as expected";
  EXPECT_LT(added, kBound) << "painting took " << (added >> 20) << " MiB";
}

TEST(ImageCostTest, AStoreCountsOnlyTheScaleItDrawsAt) {
  // Four images of 2,048 x 2,048 pixels fill the budget; a small one is refused for it.
  constexpr int kLarge = static_cast<int>(kMaxDecodedBytes / (size_t{2048} * 2048 * 4));
  // The small image comes first in the skin but is fetched last, so only the budget, not the order
  // of entries, decides whether it is refused.
  SkinEntries entries{{"Image/small.png", black_png(8, 8)}};
  for (int i = 0; i < kLarge; ++i) {
    entries.emplace_back(fmt::format("Image/p{}.png", i), black_png(2048, 2048));
  }
  const std::string bytes = make_skin(entries);
  auto skin = open_skin(bytes);
  ASSERT_TRUE(skin) << skin.error().message;
  ImageStore images(&*skin);
  // These kLarge images use up the budget at scale 1.0.
  for (int i = 0; i < kLarge; ++i) EXPECT_TRUE(images.get(fmt::format("Image/p{}.png", i), 1.0));
  EXPECT_FALSE(images.get("Image/small.png", 1.0)) << "past the budget at 100 %";
  // At another scale the images of the first are gone from the count, and what the budget
  // refused there is decoded again.
  EXPECT_TRUE(images.get("Image/small.png", 1.5));
  // Only the small image counts now: 8 * 8 * 4 = 256 bytes, so the count uses its source size and
  // the 1.0 images are no longer in it.
  EXPECT_EQ(images.decoded_bytes(), size_t{8} * 8 * 4);
  for (int i = 0; i + 1 < kLarge; ++i) {
    EXPECT_TRUE(images.get(fmt::format("Image/p{}.png", i), 1.5));
  }
  // The 256 bytes of the small image leave no room for the last large image at 1.5.
  EXPECT_FALSE(images.get(fmt::format("Image/p{}.png", kLarge - 1), 1.5));
  // Going back to 1.0 resets the count again, so the small image decodes there too.
  EXPECT_TRUE(images.get("Image/small.png", 1.0));
}

}  // namespace
}  // namespace uikit
