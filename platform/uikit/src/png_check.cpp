#include "png_check.h"

#include <zlib.h>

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
  PngChunks png{.header = *header, .palette = {}, .transparency = {}, .data = {}};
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

}  // namespace uikit::detail
