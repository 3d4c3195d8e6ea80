// A PNG file read as the PNG standard lays it out, before any of its image data reaches a
// decoder: the signature, IHDR first, every chunk whole with its CRC, PLTE and tRNS before the
// image data, the IDAT chunks one after another, IEND last with nothing after it. A critical chunk
// the check does not know (CgBI, Apple's variant whose data is raw deflate, among them) refuses
// the file; ancillary chunks are skipped. The image data is then inflated into a small scratch
// buffer and only counted: it must be one zlib stream that yields exactly the rows the header
// needs, its checksum right, with no byte after its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace uikit::detail {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  bool interlaced = false;
};

// A pass of Adam7 interlacing: every dx-th pixel from x0 of every dy-th row from y0.
struct AdamPass {
  uint32_t x0, y0, dx, dy;
  uint64_t width(uint64_t image_width) const {
    return image_width > x0 ? (image_width - x0 + dx - 1) / dx : 0;
  }
  uint64_t height(uint64_t image_height) const {
    return image_height > y0 ? (image_height - y0 + dy - 1) / dy : 0;
  }
};
inline constexpr AdamPass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The header of `bytes` when they begin with PNG's signature and an image header of a bit depth
// and colour type PNG defines; nullopt for anything else (a JPEG under a PNG's name too).
std::optional<PngHeader> read_png_header(std::string_view bytes);

// Samples per pixel of the header's colour type (1 for a palette index).
int png_samples_per_pixel(const PngHeader& header);

// The chunks of a PNG a decoder needs, pointing into the file's bytes.
struct PngChunks {
  PngHeader header;
  std::string_view header_data;   // IHDR's data as read
  std::string_view palette;       // PLTE's data: 3 bytes an entry; empty when there is none
  std::string_view transparency;  // tRNS's data; empty when there is none
  std::vector<std::string_view> data;  // the IDAT chunks' data, in order
};

// The chunks of `bytes` when the whole file is laid out as above; nullopt for anything else.
std::optional<PngChunks> read_png_chunks(std::string_view bytes);

// What the image data of an image with `header` inflates to: one filter byte and the packed
// pixels of each row, of each of the seven passes when it is interlaced.
uint64_t png_inflated_bytes(const PngHeader& header);

// The most image data an image with `header` may hold: its rows stored whole, with 1/64 and
// 1 KiB to spare.
uint64_t png_most_data_bytes(const PngHeader& header);

// Whether the IDAT chunks' data of `png`, taken as one, is at most png_most_data_bytes long and
// one zlib stream that inflates to exactly png_inflated_bytes, its checksum right, ending with the
// data's last byte. Memory used: the inflater's and 16 KiB.
bool png_data_is_exact_stream(const PngChunks& png);

}  // namespace uikit::detail
