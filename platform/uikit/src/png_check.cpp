#include "png_check.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>

namespace uikit::detail {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr size_t kChunkFrameBytes = 12;  // length, type and CRC around a chunk's data
constexpr size_t kHeaderDataBytes = 13;

uint32_t be32(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i]));
  };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// Samples per pixel of a colour type at a bit depth PNG allows for it; 0 for any other pair.
int samples_per_pixel(int colour_type, int bit_depth) {
  const bool eight_or_sixteen = bit_depth == 8 || bit_depth == 16;
  switch (colour_type) {
    case 0:  // grey
      return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || eight_or_sixteen ? 1 : 0;
    case 3:  // palette
      return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 ? 1 : 0;
    case 2: return eight_or_sixteen ? 3 : 0;  // RGB
    case 4: return eight_or_sixteen ? 2 : 0;  // grey and alpha
    case 6: return eight_or_sixteen ? 4 : 0;  // RGBA
    default: return 0;
  }
}

// Rows of `width` x `height` pixels as the image data holds them: a filter byte before each.
uint64_t scanline_bytes(uint64_t width, uint64_t height, uint64_t bits_per_pixel) {
  if (width == 0 || height == 0) return 0;
  return height * (1 + (width * bits_per_pixel + 7) / 8);
}

// A chunk of the file: its type and its data.
struct Chunk {
  std::string_view type;
  std::string_view data;
};

// The chunk at `at`, when the bytes hold it whole.
std::optional<Chunk> chunk_at(std::string_view bytes, size_t at) {
  if (bytes.size() < kChunkFrameBytes || at > bytes.size() - kChunkFrameBytes) return std::nullopt;
  const uint32_t length = be32(bytes, at);
  if (length > bytes.size() - kChunkFrameBytes - at) return std::nullopt;
  return Chunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, length)};
}

// Inflates a zlib stream given in pieces and counts what it yields, never keeping more than one
// scratch buffer of it.
class InflateCounter {
 public:
  InflateCounter() : started_(inflateInit(&stream_) == Z_OK), ok_(started_) {}
  ~InflateCounter() {
    if (started_) inflateEnd(&stream_);
  }
  InflateCounter(const InflateCounter&) = delete;
  InflateCounter& operator=(const InflateCounter&) = delete;

  // Feeds one piece; false once the stream is damaged or has yielded more than `limit` bytes.
  bool feed(std::string_view piece, uint64_t limit) {
    stream_.next_in = reinterpret_cast<const Bytef*>(piece.data());
    stream_.avail_in = static_cast<uInt>(piece.size());
    while (ok_ && !ended_) {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = scratch_.size() - stream_.avail_out;
      inflated_ += produced;
      if (inflated_ > limit) ok_ = false;
      if (result == Z_STREAM_END) ended_ = true;
      else if (result == Z_BUF_ERROR && produced == 0) break;  // wants the next piece
      else if (result != Z_OK && result != Z_BUF_ERROR) ok_ = false;
    }
    return ok_;
  }
  bool ended() const { return ok_ && ended_; }

 private:
  z_stream stream_{};
  std::array<Bytef, 16 * 1024> scratch_{};
  uint64_t inflated_ = 0;
  bool started_;
  bool ok_;
  bool ended_ = false;
};

}  // namespace

std::optional<PngHeader> read_png_header(std::string_view bytes) {
  if (!bytes.starts_with(kSignature)) return std::nullopt;
  const std::optional<Chunk> first = chunk_at(bytes, kSignature.size());
  if (!first || first->type != "IHDR" || first->data.size() != kHeaderDataBytes) {
    return std::nullopt;
  }
  const std::string_view d = first->data;
  PngHeader header{.width = be32(d, 0),
                   .height = be32(d, 4),
                   .bit_depth = static_cast<uint8_t>(d[8]),
                   .colour_type = static_cast<uint8_t>(d[9]),
                   .interlaced = d[12] == 1};
  const bool known_methods = d[10] == 0 && d[11] == 0 && (d[12] == 0 || d[12] == 1);
  if (!known_methods || samples_per_pixel(header.colour_type, header.bit_depth) == 0) {
    return std::nullopt;
  }
  return header;
}

uint64_t png_inflated_bytes(const PngHeader& header) {
  const uint64_t bits =
      static_cast<uint64_t>(samples_per_pixel(header.colour_type, header.bit_depth)) *
      static_cast<uint64_t>(header.bit_depth);
  if (!header.interlaced) return scanline_bytes(header.width, header.height, bits);
  // Adam7: each pass takes every dx-th pixel from x0 of every dy-th row from y0.
  constexpr struct { uint32_t x0, y0, dx, dy; } kPasses[] = {
      {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : kPasses) {
    const uint64_t w = header.width > p.x0 ? (header.width - p.x0 + p.dx - 1) / p.dx : 0;
    const uint64_t h = header.height > p.y0 ? (header.height - p.y0 + p.dy - 1) / p.dy : 0;
    total += scanline_bytes(w, h, bits);
  }
  return total;
}

bool png_data_inflates_within(std::string_view png, uint64_t limit) {
  // stb_image copies every IDAT byte, also any after the stream's end, before it inflates: the
  // data may be as long as the bytes stored whole would be, with room to spare, and no longer.
  const uint64_t most_data = limit + limit / 64 + 1024;
  uint64_t data = 0;
  InflateCounter counter;
  for (size_t at = kSignature.size();;) {
    const std::optional<Chunk> chunk = chunk_at(png, at);
    if (!chunk || chunk->type == "IEND") break;
    if (chunk->type == "IDAT") {
      data += chunk->data.size();
      if (data > most_data || !counter.feed(chunk->data, limit)) return false;
    }
    at += kChunkFrameBytes + chunk->data.size();
  }
  return counter.ended();
}

}  // namespace uikit::detail
