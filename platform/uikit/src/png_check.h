// A PNG file read as the PNG standard lays it out, before any of its image data is inflated: the
// signature, IHDR first, every chunk whole with its CRC, PLTE and tRNS before the image data, the
// IDAT chunks one after another, IEND last with nothing after it. Only what the kit's decoder
// reads the same way passes: a critical chunk it does not know (CgBI, Apple's variant whose data
// is raw deflate, among them) refuses the file, and ancillary chunks are skipped.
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

// The header of `bytes` when they begin with PNG's signature and an image header of a bit depth
// and colour type PNG defines; nullopt for anything else (a JPEG under a PNG's name too).
std::optional<PngHeader> read_png_header(std::string_view bytes);

// Samples per pixel of the header's colour type (1 for a palette index).
int png_samples_per_pixel(const PngHeader& header);

// The chunks of a PNG the decoder reads, pointing into the file's bytes.
struct PngChunks {
  PngHeader header;
  std::string_view palette;       // PLTE's data: 3 bytes an entry; empty when there is none
  std::string_view transparency;  // tRNS's data; empty when there is none
  std::vector<std::string_view> data;  // the IDAT chunks' data, in order
};

// The chunks of `bytes` when the whole file is laid out as above; nullopt for anything else.
std::optional<PngChunks> read_png_chunks(std::string_view bytes);

}  // namespace uikit::detail
