// The PNG stb_image is handed: not the file, but the file as the check read it, rebuilt. The
// signature, the IHDR as read, PLTE (a palette image's with every entry its bit depth can index,
// those the file lacks black) and tRNS when present, one IDAT chunk holding the verified
// zlib stream, IEND; every CRC computed anew, ancillary chunks dropped. stb_image so reads only
// what the check modelled: one IDAT makes its buffer for the image data exactly the stream's
// length, and nothing follows the stream. The rebuilt file is served to stb_image piece by piece
// from the chunks it came from, so the stream is not copied for it.
#pragma once

#include <optional>

#include "png_check.h"
#include "uikit/image_bounds.h"

namespace uikit::detail {

// The pixels stb_image decodes from `png` rebuilt, as 8-bit RGBA; nullopt when it fails or gives
// another size than the header's. Call it only for chunks read_png_chunks gave and whose data
// png_data_is_exact_stream verified.
std::optional<RgbaImage> decode_rebuilt_png(const PngChunks& png);

}  // namespace uikit::detail
