// The kit decodes a PNG with stb_image only once the check has read it: a file laid out as the PNG
// standard sets (every chunk whole, in the standard's order, no critical chunk it does not know,
// nothing after IEND, image data that inflates to exactly its rows and ends there), rebuilt with
// one IDAT chunk; every kind of PNG comes out as stb_image gives it for the file itself, and one
// decode takes about twice what the image store counts for the largest image.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "heap_held.h"
#include "hostile_png.h"
#include "png_bytes.h"
#include "support/watched_child.h"
#include "uikit/image_bounds.h"
#include "uikit/images.h"

namespace uikit {
namespace {

std::string describe(const PngLayout& layout) {
  return fmt::format("{} x {}, {} bit, colour type {}{}", layout.width, layout.height,
                     layout.bit_depth, layout.colour_type, layout.interlaced ? ", interlaced" : "");
}

// The rows of an image of `layout` before they are deflated: a filter byte before each row of
// each pass. With `random`, filters cycle through the five and samples are random bytes, half of
// them zero; else all is zero.
std::string image_rows(const PngLayout& layout, std::minstd_rand* random = nullptr) {
  const int samples[] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t bits = uint64_t{layout.bit_depth} * samples[layout.colour_type];
  struct Pass {
    uint32_t x0, y0, dx, dy;
  };
  const Pass whole[] = {{0, 0, 1, 1}};
  const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::string rows;
  for (const Pass& p : layout.interlaced ? std::span<const Pass>(adam7) : whole) {
    const uint64_t w = layout.width > p.x0 ? (layout.width - p.x0 + p.dx - 1) / p.dx : 0;
    const uint64_t h = layout.height > p.y0 ? (layout.height - p.y0 + p.dy - 1) / p.dy : 0;
    if (w == 0) continue;
    for (uint64_t y = 0; y < h; ++y) {
      rows += random ? static_cast<char>(y % 5) : '\0';
      for (uint64_t i = 0; i < (w * bits + 7) / 8; ++i) {
        rows += random && (*random)() % 2 ? static_cast<char>((*random)() & 0xFF) : '\0';
      }
    }
  }
  return rows;
}

// A grey 1 x 1 PNG's rows, deflated, and the chunks of such a PNG with `middle` between its
// header and IEND.
const std::string kTwoBytes = zlib_of(std::string(2, '\0'));
std::string png_of_chunks(const std::vector<std::pair<std::string, std::string>>& middle,
                          const PngLayout& layout = {}) {
  std::string png = kPngSignature;
  append_chunk(png, "IHDR", header_data(layout));
  for (const auto& [type, data] : middle) append_chunk(png, type.c_str(), data);
  append_chunk(png, "IEND", "");
  return png;
}

TEST(PngDecodeTest, OnlyAPngLaidOutAsTheStandardSetsIsDecoded) {
  const PngLayout paletted{.colour_type = 3};
  const PngLayout rgb{.colour_type = 2};
  const std::string rgb_rows = zlib_of(std::string(4, '\0'));
  std::string bad_crc = png_of_chunks({{"IDAT", kTwoBytes}});
  bad_crc[bad_crc.size() - 13] ^= 1;  // the IDAT chunk's CRC
  std::string header_later = kPngSignature;
  append_chunk(header_later, "tEXt", "a\0b");
  append_chunk(header_later, "IHDR", header_data({}));
  append_chunk(header_later, "IDAT", kTwoBytes);
  append_chunk(header_later, "IEND", "");
  const struct {
    const char* what;
    std::string png;
    bool decoded;
  } cases[] = {
      {"one IDAT", png_of_chunks({{"IDAT", kTwoBytes}}), true},
      {"the data over three IDATs, one empty",
       png_of_chunks(
           {{"IDAT", kTwoBytes.substr(0, 3)}, {"IDAT", ""}, {"IDAT", kTwoBytes.substr(3)}}),
       true},
      {"ancillary chunks before and after the data",
       png_of_chunks({{"tEXt", "a\0b"}, {"IDAT", kTwoBytes}, {"tIME", std::string(7, '\1')}}),
       true},
      {"a palette with tRNS",
       png_of_chunks({{"PLTE", "abc"}, {"tRNS", "\x7F"}, {"IDAT", kTwoBytes}}, paletted), true},
      {"a suggested palette for RGB", png_of_chunks({{"PLTE", "abc"}, {"IDAT", rgb_rows}}, rgb),
       true},
      {"CgBI after IHDR", png_of_chunks({{"CgBI", "\x50\x00\x20\x06"}, {"IDAT", kTwoBytes}}),
       false},
      {"the two-faced CgBI PNG", cgbi_png(), false},
      {"another unknown critical chunk", png_of_chunks({{"ABCD", ""}, {"IDAT", kTwoBytes}}), false},
      {"a final IDAT cut off, declaring 1 GiB", cut_off_png(), false},
      {"no IEND", png_of_chunks({{"IDAT", kTwoBytes}}).substr(0, 8 + 25 + 12 + kTwoBytes.size()),
       false},
      {"a byte after IEND", png_of_chunks({{"IDAT", kTwoBytes}}) + "x", false},
      {"IEND with data", png_of_chunks({{"IDAT", kTwoBytes}, {"IEND", "x"}}), false},
      {"a bad CRC", bad_crc, false},
      {"a chunk type not of letters", png_of_chunks({{"tE1t", ""}, {"IDAT", kTwoBytes}}), false},
      {"IHDR not first", header_later, false},
      {"a second IHDR", png_of_chunks({{"IHDR", header_data({})}, {"IDAT", kTwoBytes}}), false},
      {"no IDAT", png_of_chunks({}), false},
      {"IDATs apart",
       png_of_chunks(
           {{"IDAT", kTwoBytes.substr(0, 3)}, {"tEXt", "a\0b"}, {"IDAT", kTwoBytes.substr(3)}}),
       false},
      {"PLTE after IDAT", png_of_chunks({{"IDAT", rgb_rows}, {"PLTE", "abc"}}, rgb), false},
      {"tRNS after IDAT", png_of_chunks({{"IDAT", kTwoBytes}, {"tRNS", "\0\0"}}), false},
      {"tRNS before PLTE",
       png_of_chunks({{"tRNS", "\x7F"}, {"PLTE", "abc"}, {"IDAT", kTwoBytes}}, paletted), false},
      {"two PLTEs",
       png_of_chunks({{"PLTE", "abc"}, {"PLTE", "abc"}, {"IDAT", kTwoBytes}}, paletted), false},
      {"a palette image without PLTE", png_of_chunks({{"IDAT", kTwoBytes}}, paletted), false},
      {"PLTE for grey", png_of_chunks({{"PLTE", "abc"}, {"IDAT", kTwoBytes}}), false},
      {"a PLTE of 1.5 entries", png_of_chunks({{"PLTE", "abcde"}, {"IDAT", kTwoBytes}}, paletted),
       false},
      {"more tRNS entries than colours",
       png_of_chunks({{"PLTE", "abc"}, {"tRNS", "\1\2"}, {"IDAT", kTwoBytes}}, paletted), false},
      {"a palette index past the palette (black)",
       png_of_chunks({{"PLTE", "abc"}, {"IDAT", zlib_of(std::string("\0\1", 2))}}, paletted),
       true},
      {"tRNS for grey and alpha",
       png_of_chunks({{"tRNS", "\0\0"}, {"IDAT", zlib_of(std::string(3, '\0'))}},
                     {.colour_type = 4}),
       false},
      {"an undefined filter", png_of_chunks({{"IDAT", zlib_of(std::string("\5\0", 2))}}), false},
      {"data short of the rows", png_of_chunks({{"IDAT", zlib_of(std::string(1, '\0'))}}), false},
      {"data past the rows", png_of_chunks({{"IDAT", zlib_of(std::string(3, '\0'))}}), false},
      {"a byte after the stream's end", png_of_chunks({{"IDAT", kTwoBytes + "x"}}), false},
      {"an IDAT after the stream's end", png_of_chunks({{"IDAT", kTwoBytes}, {"IDAT", "x"}}),
       false},
      {"a stream without its checksum",
       png_of_chunks({{"IDAT", kTwoBytes.substr(0, kTwoBytes.size() - 4)}}), false},
  };
  for (const auto& c : cases) {
    const std::optional<RgbaImage> image = decode_rgba(c.png);
    EXPECT_EQ(image.has_value(), c.decoded) << c.what;
    if (image && std::string_view(c.what).ends_with("(black)")) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->pixels.get()), 4),
                std::string("\0\0\0\xFF", 4))
          << c.what;
    }
    cairo_surface_t* surface = decode_png(c.png);
    EXPECT_EQ(surface != nullptr, c.decoded) << c.what;
    if (surface) cairo_surface_destroy(surface);
  }
}

// A PNG of `layout` with random rows; a full palette for a palette image, and tRNS when
// `transparency` (half the palette's alphas, or the colour zero).
std::string random_png(const PngLayout& layout, bool transparency, std::minstd_rand& random) {
  std::vector<std::pair<std::string, std::string>> chunks;
  if (layout.colour_type == 3) {
    std::string palette;
    for (int i = 0; i < 3 << layout.bit_depth; ++i) palette += static_cast<char>(random() & 0xFF);
    chunks.emplace_back("PLTE", palette);
    if (transparency) {
      std::string alphas;
      for (int i = 0; i < (1 << layout.bit_depth) / 2 + 1; ++i)
        alphas += static_cast<char>(random());
      chunks.emplace_back("tRNS", alphas);
    }
  } else if (transparency) {
    chunks.emplace_back("tRNS", std::string(layout.colour_type == 2 ? 6 : 2, '\0'));
  }
  return png_with_data(layout, zlib_of(image_rows(layout, &random)), chunks);
}

TEST(PngDecodeTest, EveryKindOfPngDecodesAsStbImageDecodesIt) {
  const struct {
    uint8_t colour_type;
    std::vector<uint8_t> depths;
    bool keyed;  // tRNS applies
  } kinds[] = {{0, {1, 2, 4, 8, 16}, true},
               {2, {8, 16}, true},
               {3, {1, 2, 4, 8}, true},
               {4, {8, 16}, false},
               {6, {8, 16}, false}};
  std::minstd_rand random(61);
  for (const auto& kind : kinds) {
    for (const uint8_t depth : kind.depths) {
      for (const bool interlaced : {false, true}) {
        for (const bool transparency : {false, true}) {
          if (transparency && !kind.keyed) continue;
          for (const auto& [width, height] : {std::pair{13u, 11u}, {1u, 1u}, {3u, 9u}, {37u, 2u}}) {
            const PngLayout layout{.width = width,
                                   .height = height,
                                   .bit_depth = depth,
                                   .colour_type = kind.colour_type,
                                   .interlaced = interlaced};
            const std::string what = describe(layout) + (transparency ? ", tRNS" : "");
            const std::string png = random_png(layout, transparency, random);
            int w = 0, h = 0, channels = 0;
            const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> expected(
                stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                      static_cast<int>(png.size()), &w, &h, &channels, 4),
                &stbi_image_free);
            ASSERT_TRUE(expected) << what << ": " << stbi_failure_reason();
            const std::optional<RgbaImage> decoded = decode_rgba(png);
            ASSERT_TRUE(decoded) << what;
            ASSERT_EQ(decoded->width, w) << what;
            ASSERT_EQ(decoded->height, h) << what;
            EXPECT_TRUE(std::equal(decoded->pixels.get(), decoded->pixels.get() + w * h * 4,
                                   expected.get()))
                << what;
          }
        }
      }
    }
  }
}

TEST(PngDecodeTest, ADecodeTakesAboutTwiceWhatTheStoreCounts) {
  // 16 MiB of cairo's pixels for the largest image, what the store counts; stb_image's buffers
  // beside them. Every 8-bit kind without interlacing is decoded up to the bounds; the kinds
  // stb_image needs more for up to the most pixels whose decode stays within the bound (the
  // first rows past it are refused). Given the file, stb_image held 48 MiB for the data in 64 KiB
  // IDAT chunks (its buffer doubles as they come), and decoded the last, holding 128 MiB.
  constexpr uint64_t kCounted = uint64_t{2048} * 2048 * 4;
  const struct {
    PngLayout layout;
    bool decoded;
    size_t chunk_bytes = SIZE_MAX;  // the data in IDAT chunks of this length, as encoders write it
  } cases[] = {
      {{.width = 2048, .height = 2048, .bit_depth = 8, .colour_type = 6}, true},
      {{.width = 2048, .height = 2048, .bit_depth = 8, .colour_type = 6}, true, 64 * 1024},
      {{.width = 2048, .height = 2048, .bit_depth = 8, .colour_type = 2}, true},
      {{.width = 2048, .height = 2048, .bit_depth = 8, .colour_type = 0}, true},
      {{.width = 2048, .height = 2048, .bit_depth = 8, .colour_type = 4}, true},
      {{.width = 2048, .height = 2048, .bit_depth = 1, .colour_type = 0}, true},
      {{.width = 2048, .height = 2048, .bit_depth = 8, .colour_type = 0, .interlaced = true}, true},
      {{.width = 2048, .height = 1402, .bit_depth = 8, .colour_type = 2, .interlaced = true}, true},
      {{.width = 2048, .height = 1206, .bit_depth = 16, .colour_type = 2}, true},
      {{.width = 2048, .height = 1408, .bit_depth = 16, .colour_type = 0}, true},
      {{.width = 2048, .height = 1051, .bit_depth = 8, .colour_type = 6, .interlaced = true},
       true},
      {{.width = 2048, .height = 1047, .bit_depth = 16, .colour_type = 6}, true},
      {{.width = 2048, .height = 525, .bit_depth = 16, .colour_type = 6, .interlaced = true},
       true},
      {{.width = 2048, .height = 1100, .bit_depth = 8, .colour_type = 6, .interlaced = true},
       false},
      {{.width = 2048, .height = 1100, .bit_depth = 16, .colour_type = 6}, false},
      {{.width = 2048, .height = 2048, .bit_depth = 16, .colour_type = 6, .interlaced = true},
       false},
  };
  for (const auto& c : cases) {
    const std::string rows = image_rows(c.layout);
    // Stored, not deflated: the data as long as the rows, as a stream may be.
    std::string data;
    {
      uLongf size = compressBound(rows.size());
      data.resize(size);
      ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(data.data()), &size,
                          reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 0),
                Z_OK);
      data.resize(size);
    }
    std::vector<std::pair<std::string, std::string>> chunks;
    for (size_t at = 0; at < data.size(); at += c.chunk_bytes) {
      chunks.emplace_back("IDAT", data.substr(at, c.chunk_bytes));
    }
    const std::string png = png_of_chunks(chunks, c.layout);
    const std::string what = describe(c.layout) + (chunks.size() > 1 ? ", IDATs of 64 KiB" : "");
    // The child tells the heap it held in a page shared with this process.
    void* shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* held = static_cast<volatile uint64_t*>(shared);
    *held = UINT64_MAX;
    const uint64_t before = knt::test::resident_bytes();
    const knt::test::WatchedChild child = knt::test::run_watched(
        [&] {
          bool whole = false;
          const std::optional<uint64_t> heap = heap_held_at_most([&] {
            cairo_surface_t* surface = decode_png(png);
            whole = surface && cairo_image_surface_get_width(surface) == 2048;
            if (surface) cairo_surface_destroy(surface);
          });
          if (heap) *held = *heap;
          return whole ? 0 : 1;
        },
        before + 12 * kCounted);
    const uint64_t added =
        *held != UINT64_MAX
            ? *held
            : child.peak_resident_bytes - std::min(child.peak_resident_bytes, child.resident_at_fork);
    munmap(shared, sizeof(uint64_t));
    EXPECT_FALSE(child.passed_watchdog) << what;
    EXPECT_EQ(child.exit_code, c.decoded ? 0 : 1) << what;
    EXPECT_LT(added, 2 * kCounted + kCounted / 8)
        << what << ": decoding took " << (added >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace uikit
