#include "png_decode.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace uikit::detail {
namespace {

// Inflates the IDAT chunks' data as one zlib stream, exactly as many bytes as asked each time.
class DataInflater {
 public:
  explicit DataInflater(const std::vector<std::string_view>& pieces)
      : pieces_(pieces), started_(inflateInit(&stream_) == Z_OK) {}
  ~DataInflater() {
    if (started_) inflateEnd(&stream_);
  }
  DataInflater(const DataInflater&) = delete;
  DataInflater& operator=(const DataInflater&) = delete;

  // Fills `out` whole; false when the stream is damaged or ends before.
  bool read(std::span<uint8_t> out) {
    if (!started_ || ended_) return false;
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    while (stream_.avail_out > 0) {
      if (!step()) return false;
      if (ended_) return stream_.avail_out == 0;
    }
    return true;
  }

  // Whether the stream ends where the rows did: it yields no byte more, and no data follows it.
  bool ends_here() {
    uint8_t extra = 0;
    while (started_ && !ended_) {
      stream_.next_out = &extra;
      stream_.avail_out = 1;
      if (!step() || stream_.avail_out == 0) return false;
    }
    if (!started_ || stream_.avail_in != 0) return false;
    return std::all_of(pieces_.begin() + static_cast<ptrdiff_t>(next_), pieces_.end(),
                       [](std::string_view piece) { return piece.empty(); });
  }

 private:
  // One call of inflate, with the next piece of data when the last is used up; false when the
  // stream is damaged or the data ends before the stream does.
  bool step() {
    if (stream_.avail_in == 0 && !next_piece()) return false;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_STREAM_END) ended_ = true;
    return result == Z_OK || result == Z_STREAM_END ||
           (result == Z_BUF_ERROR && stream_.avail_in == 0);
  }
  bool next_piece() {
    while (next_ < pieces_.size()) {
      const std::string_view piece = pieces_[next_++];
      if (piece.empty()) continue;
      stream_.next_in = reinterpret_cast<const Bytef*>(piece.data());
      stream_.avail_in = static_cast<uInt>(piece.size());
      return true;
    }
    return false;
  }

  const std::vector<std::string_view>& pieces_;
  size_t next_ = 0;
  z_stream stream_{};
  bool started_;
  bool ended_ = false;
};

uint8_t paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int to_left = std::abs(p - left), to_up = std::abs(p - up),
            to_up_left = std::abs(p - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<uint8_t>(left);
  return static_cast<uint8_t>(to_up <= to_up_left ? up : up_left);
}

// Undoes the filter of `row` in place; `prior` is the row above it, unfiltered (zeros above a
// pass's first row), and `step` the bytes of one pixel (at least 1). False for a filter PNG does
// not define.
bool unfilter(uint8_t filter, std::span<uint8_t> row, std::span<const uint8_t> prior, size_t step) {
  if (filter > 4) return false;
  for (size_t i = 0; i < row.size(); ++i) {
    const int left = i >= step ? row[i - step] : 0;
    const int up = prior[i];
    const int up_left = i >= step ? prior[i - step] : 0;
    switch (filter) {
      case 1: row[i] = static_cast<uint8_t>(row[i] + left); break;
      case 2: row[i] = static_cast<uint8_t>(row[i] + up); break;
      case 3: row[i] = static_cast<uint8_t>(row[i] + (left + up) / 2); break;
      case 4: row[i] = static_cast<uint8_t>(row[i] + paeth(left, up, up_left)); break;
      default: break;
    }
  }
  return true;
}

// The `index`-th sample of a row of samples of `depth` bits, packed from the high bit down.
uint32_t sample_at(std::span<const uint8_t> row, size_t index, int depth) {
  if (depth == 16) return (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
  if (depth == 8) return row[index];
  const size_t bit = index * static_cast<size_t>(depth);
  return (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & ((1u << depth) - 1);
}

// 255 / (2^depth - 1): what a grey sample of fewer than 8 bits is multiplied by to span 0..255.
uint32_t grey_scale(int depth) {
  switch (depth) {
    case 1: return 0xFF;
    case 2: return 0x55;
    case 4: return 0x11;
    default: return 1;
  }
}

// Turns unfiltered rows into RGBA pixels the way stb_image does.
class PixelWriter {
 public:
  explicit PixelWriter(const PngChunks& png)
      : depth_(png.header.bit_depth),
        samples_(png_samples_per_pixel(png.header)),
        paletted_(png.header.colour_type == 3),
        grey_scale_(grey_scale(depth_)) {
    entries_ = png.palette.size() / 3;
    for (size_t i = 0; i < entries_; ++i) {
      for (size_t c = 0; c < 3; ++c) palette_[i][c] = static_cast<uint8_t>(png.palette[i * 3 + c]);
      palette_[i][3] =
          i < png.transparency.size() ? static_cast<uint8_t>(png.transparency[i]) : 255;
    }
    // The colour tRNS makes transparent, compared as stb_image compares it: 16-bit samples whole,
    // others by the low byte of the key, scaled like the grey samples.
    keyed_ = !paletted_ && !png.transparency.empty();
    for (size_t k = 0; keyed_ && k < static_cast<size_t>(samples_); ++k) {
      const uint32_t key = (uint32_t{static_cast<uint8_t>(png.transparency[2 * k])} << 8) |
                           static_cast<uint8_t>(png.transparency[2 * k + 1]);
      key_[k] = depth_ == 16 ? key : static_cast<uint8_t>((key & 0xFF) * grey_scale_);
    }
  }

  // Writes the `count` pixels of `row` from `out` on, `stride` bytes apart; false for a palette
  // index past the palette's entries.
  bool write(std::span<const uint8_t> row, uint32_t count, uint8_t* out, size_t stride) const {
    for (uint32_t i = 0; i < count; ++i, out += stride) {
      if (paletted_) {
        const uint32_t index = sample_at(row, i, depth_);
        if (index >= entries_) return false;
        std::copy_n(palette_[index].begin(), 4, out);
        continue;
      }
      std::array<uint32_t, 4> compared{};
      std::array<uint8_t, 4> value{};
      for (size_t k = 0; k < static_cast<size_t>(samples_); ++k) {
        const uint32_t raw = sample_at(row, i * samples_ + k, depth_);
        value[k] = static_cast<uint8_t>(depth_ == 16 ? raw >> 8 : raw * grey_scale_);
        compared[k] = depth_ == 16 ? raw : value[k];
      }
      const bool grey = samples_ <= 2;
      const bool alpha = samples_ == 2 || samples_ == 4;
      out[0] = value[0];
      out[1] = grey ? value[0] : value[1];
      out[2] = grey ? value[0] : value[2];
      out[3] = alpha ? value[static_cast<size_t>(samples_) - 1] : 255;
      const size_t colours = grey ? 1 : 3;
      if (keyed_ && std::equal(key_.begin(), key_.begin() + colours, compared.begin())) out[3] = 0;
    }
    return true;
  }

 private:
  int depth_;
  int samples_;
  bool paletted_;
  uint32_t grey_scale_;
  size_t entries_ = 0;
  std::array<std::array<uint8_t, 4>, 256> palette_{};
  bool keyed_ = false;
  std::array<uint32_t, 3> key_{};
};

// A pass of the image: every dx-th pixel from x0 of every dy-th row from y0.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kWhole[] = {{0, 0, 1, 1}};
constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

std::optional<RgbaImage> decode_png_chunks(const PngChunks& png) {
  const PngHeader& header = png.header;
  const size_t bits = static_cast<size_t>(png_samples_per_pixel(header)) * header.bit_depth;
  const size_t step = std::max<size_t>(1, bits / 8);
  const PixelWriter writer(png);
  DataInflater data(png.data);
  const size_t image_bytes = size_t{header.width} * header.height * 4;
  RgbaImage image{.width = static_cast<int>(header.width),
                  .height = static_cast<int>(header.height),
                  .pixels = std::make_unique_for_overwrite<unsigned char[]>(image_bytes)};
  std::vector<uint8_t> row, prior;
  for (const Pass& pass : header.interlaced ? std::span<const Pass>(kAdam7) : kWhole) {
    const uint32_t width =
        header.width > pass.x0 ? (header.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
    const uint32_t height =
        header.height > pass.y0 ? (header.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
    if (width == 0 || height == 0) continue;  // an empty pass has no rows, not even filter bytes
    row.assign(1 + (width * bits + 7) / 8, 0);
    prior.assign(row.size(), 0);
    for (uint32_t y = 0; y < height; ++y) {
      if (!data.read(row)) return std::nullopt;
      const std::span<uint8_t> samples = std::span(row).subspan(1);
      if (!unfilter(row[0], samples, std::span(prior).subspan(1), step)) return std::nullopt;
      uint8_t* out = image.pixels.get() +
                     ((size_t{pass.y0} + size_t{y} * pass.dy) * header.width + pass.x0) * 4;
      if (!writer.write(samples, width, out, size_t{pass.dx} * 4)) return std::nullopt;
      std::swap(row, prior);
    }
  }
  if (!data.ends_here()) return std::nullopt;
  return image;
}

}  // namespace uikit::detail
