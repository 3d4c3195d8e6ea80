#include "png_check.h"

#define ZLIB_CONST
#include <zlib.h>

#include <array>

namespace uikit::detail {
namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr size_t kChunkFrameBytes = 12;  // length, type and CRC around a chunk's data
constexpr size_t kHeaderDataBytes = 13;
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;  // the standard's bound on a chunk's length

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

// The chunk at `at`, when the bytes hold it whole, its length is one the standard allows, its
// type is four letters and its CRC matches.
std::optional<Chunk> chunk_at(std::string_view bytes, size_t at) {
  if (bytes.size() < kChunkFrameBytes || at > bytes.size() - kChunkFrameBytes) return std::nullopt;
  const uint32_t length = be32(bytes, at);
  if (length > kMaxChunkLength || length > bytes.size() - kChunkFrameBytes - at) {
    return std::nullopt;
  }
  const std::string_view typed = bytes.substr(at + 4, 4 + length);
  for (const char c : typed.substr(0, 4)) {
    if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z')) return std::nullopt;
  }
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  if (crc != be32(bytes, at + 8 + length)) return std::nullopt;
  return Chunk{typed.substr(0, 4), typed.substr(4)};
}

// Whether a chunk may be skipped by a reader that does not know it: its type's first letter is
// lower case.
bool ancillary(std::string_view type) { return (type[0] & 0x20) != 0; }

// Reads the chunks after IHDR into `png`, enforcing the standard's order; false at the first
// chunk out of place or not understood.
class ChunkOrder {
 public:
  explicit ChunkOrder(PngChunks& png) : png_(png) {}

  bool take(const Chunk& chunk) {
    if (chunk.type == "IDAT") return take_data(chunk.data);
    if (stage_ == Stage::kData) stage_ = Stage::kAfterData;
    if (chunk.type == "PLTE") return take_palette(chunk.data);
    if (chunk.type == "tRNS") return take_transparency(chunk.data);
    return ancillary(chunk.type);  // IHDR again, IEND handled by the caller, CgBI, any other
  }
  bool has_data() const { return stage_ != Stage::kBeforeData; }

 private:
  enum class Stage { kBeforeData, kData, kAfterData };

  bool take_data(std::string_view data) {
    if (stage_ == Stage::kAfterData) return false;  // IDAT chunks follow one another
    if (png_.header.colour_type == 3 && png_.palette.empty()) return false;
    stage_ = Stage::kData;
    png_.data.push_back(data);
    return true;
  }
  bool take_palette(std::string_view data) {
    const int colour_type = png_.header.colour_type;
    const size_t entries = data.size() / 3;
    const size_t most = colour_type == 3 ? size_t{1} << png_.header.bit_depth : 256;
    if (stage_ != Stage::kBeforeData || seen_palette_ || seen_transparency_) return false;
    if (colour_type == 0 || colour_type == 4) return false;
    if (data.empty() || data.size() % 3 != 0 || entries > most) return false;
    seen_palette_ = true;
    if (colour_type == 3) png_.palette = data;  // for RGB it only suggests colours
    return true;
  }
  bool take_transparency(std::string_view data) {
    if (stage_ != Stage::kBeforeData || seen_transparency_) return false;
    seen_transparency_ = true;
    switch (png_.header.colour_type) {
      case 0: png_.transparency = data; return data.size() == 2;
      case 2: png_.transparency = data; return data.size() == 6;
      case 3:
        png_.transparency = data;
        return !png_.palette.empty() && !data.empty() && data.size() <= png_.palette.size() / 3;
      default: return false;  // an image with an alpha channel has no tRNS
    }
  }

  PngChunks& png_;
  Stage stage_ = Stage::kBeforeData;
  bool seen_palette_ = false;
  bool seen_transparency_ = false;
};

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

  // Feeds one piece; false once the stream is damaged (its checksum too), has yielded more than
  // `limit` bytes, or a byte follows its end.
  bool feed(std::string_view piece, uint64_t limit) {
    if (piece.empty()) return ok_;
    if (ended_) ok_ = false;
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
    if (ended_ && stream_.avail_in != 0) ok_ = false;
    return ok_;
  }
  // Whether the stream ended whole, its checksum right, after exactly `bytes` bytes.
  bool ended_after(uint64_t bytes) const { return ok_ && ended_ && inflated_ == bytes; }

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

int png_samples_per_pixel(const PngHeader& header) {
  return samples_per_pixel(header.colour_type, header.bit_depth);
}

std::optional<PngChunks> read_png_chunks(std::string_view bytes) {
  const std::optional<PngHeader> header = read_png_header(bytes);
  if (!header) return std::nullopt;
  PngChunks png{.header = *header,
                .header_data = bytes.substr(kSignature.size() + 8, kHeaderDataBytes),
                .palette = {},
                .transparency = {},
                .data = {}};
  ChunkOrder order(png);
  for (size_t at = kSignature.size() + kChunkFrameBytes + kHeaderDataBytes;;) {
    const std::optional<Chunk> chunk = chunk_at(bytes, at);
    if (!chunk) return std::nullopt;
    at += kChunkFrameBytes + chunk->data.size();
    if (chunk->type == "IEND") {
      const bool last = at == bytes.size() && chunk->data.empty();
      return last && order.has_data() ? std::optional(std::move(png)) : std::nullopt;
    }
    if (!order.take(*chunk)) return std::nullopt;
  }
}

uint64_t png_inflated_bytes(const PngHeader& header) {
  const uint64_t bits =
      static_cast<uint64_t>(png_samples_per_pixel(header)) * static_cast<uint64_t>(header.bit_depth);
  if (!header.interlaced) return scanline_bytes(header.width, header.height, bits);
  uint64_t total = 0;
  for (const AdamPass& pass : kAdam7) {
    total += scanline_bytes(pass.width(header.width), pass.height(header.height), bits);
  }
  return total;
}

uint64_t png_most_data_bytes(const PngHeader& header) {
  const uint64_t rows = png_inflated_bytes(header);
  return rows + rows / 64 + 1024;
}

bool png_data_is_exact_stream(const PngChunks& png) {
  const uint64_t rows = png_inflated_bytes(png.header);
  const uint64_t most = png_most_data_bytes(png.header);
  uint64_t data = 0;
  InflateCounter counter;
  for (const std::string_view piece : png.data) {
    data += piece.size();
    if (data > most || !counter.feed(piece, rows)) return false;
  }
  return counter.ended_after(rows);
}

}  // namespace uikit::detail
