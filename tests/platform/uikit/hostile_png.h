// PNG files made to be read one way by a check and another by a decoder: the shapes that once
// took the kit's PNG path to a gigabyte.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <string>

#include "png_bytes.h"

namespace uikit {

inline std::string le16(size_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// The header of a stored deflate block of `length` bytes, not the last, at a byte boundary.
inline std::string stored_block_header(size_t length) {
  return std::string(1, '\0') + le16(length) + le16(~length & 0xFFFF);
}

// A zlib stream that inflates to 1 MiB (the rows of 1,023 x 1,024 grey pixels), and that a reader
// of raw deflate data (what stb_image takes the image data of a PNG with Apple's CgBI chunk for)
// inflates to about 1 GiB. The zlib stream is stored blocks; in them lie deflate blocks of zeros
// for the raw reading, which steps over each zlib block header in a stored block of its own. At
// the start, the zlib header 78 01 and the first stored block's header read raw as a stored block
// of one byte, then one of none.
inline std::string two_faced_zlib() {
  constexpr size_t kInflated = size_t{1} << 20;
  const std::string zeros = raw_deflate(std::string(size_t{1} << 20, '\0'), false);
  const std::string raw_end = raw_deflate("", true);
  std::string stream = "\x78\x01", contents;
  for (size_t left = kInflated; left > 0;) {
    const bool first = contents.empty();
    const size_t length = std::min<size_t>(first ? 0xFFFE : 0xFFFF, left);
    const bool last = length == left;
    const std::string tail = last ? raw_end : stored_block_header(5);
    std::string content = first ? std::string("\x00\x00\xFF\xFF", 4) : "";
    while (content.size() + zeros.size() + 5 + tail.size() <= length) content += zeros;
    const size_t gap = length - content.size() - tail.size();
    if (last) {
      content += tail + std::string(gap, '\0');
    } else {
      content += stored_block_header(gap - 5) + std::string(gap - 5, '\0') + tail;
    }
    stream += std::string(1, last ? '\x01' : '\x00') + le16(length) + le16(~length & 0xFFFF);
    stream += content;
    contents += content;
    left -= length;
  }
  append_be32(stream, static_cast<uint32_t>(adler32(adler32(0, nullptr, 0),
                                                    reinterpret_cast<const Bytef*>(contents.data()),
                                                    static_cast<uInt>(contents.size()))));
  return stream;
}

// A PNG of 1,023 x 1,024 grey pixels with a CgBI chunk after its header and the image data above.
inline std::string cgbi_png() {
  return png_with_data({.width = 1023, .height = 1024}, two_faced_zlib(),
                       {{"CgBI", std::string("\x50\x00\x20\x06", 4)}});
}

// A PNG of one pixel whose image data is whole in its first IDAT chunk, followed by an IDAT chunk
// that declares 1 GiB and is cut off by the file's end.
inline std::string cut_off_png() {
  std::string png = png_with_data({}, zlib_of(std::string(2, '\0')));
  png.resize(png.size() - 12);  // IEND
  append_be32(png, 1u << 30);
  return png + "IDAT" + std::string(8, '\0');
}

}  // namespace uikit
