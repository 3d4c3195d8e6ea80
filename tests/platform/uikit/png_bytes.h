// PNG files made in memory for the image tests: a chunk at a time, with zlib, so that a test can
// declare any size and hold any image data.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace uikit {

inline void append_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

inline void append_chunk(std::string& png, const char* type, const std::string& data) {
  append_be32(png, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  append_be32(png, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

struct PngLayout {
  uint32_t width = 1, height = 1;
  uint8_t bit_depth = 8, colour_type = 0;  // 8-bit grey unless said
  bool interlaced = false;
};

// The data of the image header of `layout`.
inline std::string header_data(const PngLayout& layout) {
  std::string ihdr;
  append_be32(ihdr, layout.width);
  append_be32(ihdr, layout.height);
  ihdr += static_cast<char>(layout.bit_depth);
  ihdr += static_cast<char>(layout.colour_type);
  ihdr += std::string("\x00\x00", 2);  // deflate, adaptive filtering
  ihdr += static_cast<char>(layout.interlaced ? 1 : 0);
  return ihdr;
}

inline const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// A PNG of `layout` whose image data is the zlib stream `data`; `before_data` chunks come between
// the header and the data.
inline std::string png_with_data(const PngLayout& layout, const std::string& data,
                                 const std::vector<std::pair<std::string, std::string>>&
                                     before_data = {}) {
  std::string png = kPngSignature;
  append_chunk(png, "IHDR", header_data(layout));
  for (const auto& [type, chunk_data] : before_data) append_chunk(png, type.c_str(), chunk_data);
  append_chunk(png, "IDAT", data);
  append_chunk(png, "IEND", "");
  return png;
}

// `bytes` packed as one zlib stream.
inline std::string zlib_of(const std::string& bytes) {
  uLongf packed_size = compressBound(bytes.size());
  std::string packed(packed_size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                      reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9),
            Z_OK);
  packed.resize(packed_size);
  return packed;
}

// A PNG of `width` x `height` black pixels, one bit each: a few kilobytes whatever it declares
// (10,000 x 10,000 pixels take 390 MB as cairo's pixels).
inline std::string black_png(uint32_t width, uint32_t height) {
  const std::string rows(static_cast<size_t>((width + 7) / 8 + 1) * height, '\0');
  return png_with_data({.width = width, .height = height, .bit_depth = 1}, zlib_of(rows));
}

// Raw deflate data of `bytes`; a final block when `last`, else a block that ends on a byte.
inline std::string raw_deflate(const std::string& bytes, bool last) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, bytes.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

// A zlib stream that inflates to `mebibytes` MiB of zero bytes, in about 1 KiB a MiB: one MiB
// deflated once and its blocks repeated (zeros only ever copy zeros), so the test need not
// deflate all of it.
inline std::string zeros_zlib(size_t mebibytes) {
  const std::string mebibyte(size_t{1} << 20, '\0');
  const std::string blocks = raw_deflate(mebibyte, false);
  std::string stream = "\x78\xDA";
  uLong adler = adler32(0, nullptr, 0);
  const uLong adler_of_one = adler32(adler, reinterpret_cast<const Bytef*>(mebibyte.data()),
                                     static_cast<uInt>(mebibyte.size()));
  for (size_t i = 0; i < mebibytes; ++i) {
    stream += blocks;
    adler = adler32_combine(adler, adler_of_one, static_cast<z_off_t>(mebibyte.size()));
  }
  stream += raw_deflate("", true);
  append_be32(stream, static_cast<uint32_t>(adler));
  return stream;
}

}  // namespace uikit
