// What a PNG costs to decode, read before any decoder sees it. Its header declares its size, but
// its image data is one zlib stream that may inflate to any number of bytes (a 1 MB stream inflates
// to 1 GiB), and a decoder that takes the stream whole grows its buffer as far as the stream goes.
// The check inflates the stream into a small scratch buffer and only counts: it stops as soon as
// the count passes what the header's size needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace uikit::detail {

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  bool interlaced = false;
};

// The header of `bytes` when they begin with PNG's signature and an image header of a bit depth
// and colour type PNG defines; nullopt for anything else (a JPEG under a PNG's name too).
std::optional<PngHeader> read_png_header(std::string_view bytes);

// What the image data of an image with `header` inflates to: one filter byte and the packed
// pixels of each row, of each of the seven passes when it is interlaced.
uint64_t png_inflated_bytes(const PngHeader& header);

// Whether the image data of `png` (its IDAT chunks in order, up to IEND) is one complete zlib
// stream of at most `limit` bytes once inflated, and itself no longer than those bytes stored
// whole (with 1/64 and 1 KiB to spare). Memory used: the inflater's and 16 KiB.
bool png_data_inflates_within(std::string_view png, uint64_t limit);

}  // namespace uikit::detail
