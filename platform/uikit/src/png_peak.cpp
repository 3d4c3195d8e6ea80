#include "png_peak.h"

#include <algorithm>

namespace uikit::detail {
namespace {

// stb_image's inflate buffer once the rows are in it (its guess, doubled until the rows fit), and
// what realloc may hold beside it while the buffer grows.
struct InflateBuffer {
  uint64_t bytes;
  uint64_t growing;
};
InflateBuffer inflate_buffer(const PngHeader& header, uint64_t samples) {
  const uint64_t row_bytes = (uint64_t{header.width} * header.bit_depth + 7) / 8;
  const uint64_t guess = row_bytes * header.height * samples + header.height;
  const uint64_t rows = png_inflated_bytes(header);
  uint64_t bytes = guess;
  while (bytes < rows) bytes *= 2;
  return {.bytes = bytes, .growing = bytes > guess ? bytes / 2 : 0};
}

// The largest pass of an interlaced image, in pixels.
uint64_t largest_pass_pixels(const PngHeader& header) {
  uint64_t largest = 0;
  for (const AdamPass& pass : kAdam7) {
    largest = std::max(largest, pass.width(header.width) * pass.height(header.height));
  }
  return largest;
}

}  // namespace

uint64_t png_decode_peak_bytes(const PngChunks& png) {
  const PngHeader& header = png.header;
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t samples = static_cast<uint64_t>(png_samples_per_pixel(header));
  const uint64_t bytes = header.bit_depth == 16 ? 2 : 1;
  const bool paletted = header.colour_type == 3;
  const uint64_t out_samples = samples + (!paletted && !png.transparency.empty() ? 1 : 0);
  uint64_t data = 0;
  for (const std::string_view piece : png.data) data += piece.size();

  const auto [buffer, growing] = inflate_buffer(header, samples);
  const uint64_t image = pixels * out_samples * bytes;
  const uint64_t pass = header.interlaced ? largest_pass_pixels(header) * out_samples * bytes : 0;
  uint64_t peak = std::max(data + buffer + growing, buffer + image + pass);
  if (paletted) peak = std::max(peak, buffer + pixels + pixels * 4);
  if (!paletted && out_samples != 4) peak = std::max(peak, image + pixels * 4 * bytes);
  if (bytes == 2) peak = std::max(peak, pixels * 8 + pixels * 4);
  return std::max(peak, pixels * 4 + pixels * 4);
}

}  // namespace uikit::detail
