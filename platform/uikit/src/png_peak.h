// The most memory one PNG decode holds at once: stb_image's buffers (as stb_image.h 2.27 lays
// them out) while it decodes the rebuilt PNG to 8-bit RGBA, and then its pixels beside cairo's
// surface while decode_png copies them. The stages, for P pixels of s samples (a palette index is
// one) of b bytes each (2 at 16 bits, else 1), o = s + 1 with tRNS outside a palette, else s:
// - inflating: the image data (one IDAT chunk, its length) and the inflate buffer, which starts
//   at stb_image's guess (the rows without interlacing) and doubles until the rows fit, the old
//   buffer held while realloc copies it: interlaced rows are longer than the guess;
// - unfiltering: the inflate buffer, the image of P x o x b bytes, and when interlaced the
//   largest pass's image beside it;
// - a palette: the inflate buffer, the indices (P) and their colours (P x 4);
// - to four samples: P x o x b and P x 4 x b; 16 bits to 8: P x 8 and P x 4;
// - decode_png: P x 4 of stb_image's pixels and P x 4 of cairo's.
#pragma once

#include <cstdint>

#include "png_check.h"

namespace uikit::detail {

// The peak above for `png`, read and verified by png_check.h.
uint64_t png_decode_peak_bytes(const PngChunks& png);

}  // namespace uikit::detail
