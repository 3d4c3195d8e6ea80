// The kit's own PNG decoder: zlib inflates the image data a row at a time into two row buffers,
// the rows are unfiltered and written as 8-bit RGBA into an image of the header's size. Nothing
// is allocated by what the data asks for: the image is all the decoder keeps, and the stream must
// yield exactly the rows the header needs.
#pragma once

#include <optional>

#include "png_check.h"
#include "uikit/image_bounds.h"

namespace uikit::detail {

// The pixels of `png` as stb_image gives them when asked for four channels: a 16-bit sample by
// its high byte, grey of fewer bits scaled to 0..255, tRNS's colour made transparent, a palette
// index looked up with tRNS's alpha. nullopt when the image data is no complete zlib stream,
// inflates to more or less than the rows need, has bytes after the stream's end, or names a
// filter or palette entry that does not exist.
std::optional<RgbaImage> decode_png_chunks(const PngChunks& png);

}  // namespace uikit::detail
