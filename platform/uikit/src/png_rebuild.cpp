#include "png_rebuild.h"

#include <stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace uikit::detail {
namespace {

void append_be32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

uLong crc_of(uLong crc, std::string_view bytes) {
  return crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  append_be32(out, static_cast<uint32_t>(data.size()));
  out += type;
  out += data;
  append_be32(out, static_cast<uint32_t>(crc_of(crc_of(0, type), data)));
}

// The rebuilt file as a sequence of pieces: the chunks before the image data and the IDAT
// chunk's length and type, the stream's pieces as the file held them, the IDAT's CRC and IEND.
class RebuiltPng {
 public:
  explicit RebuiltPng(const PngChunks& png) {
    head_ = "\x89PNG\r\n\x1a\n";
    append_chunk(head_, "IHDR", png.header_data);
    // stb_image looks an index up in a table of 256 entries of which it fills only the file's:
    // the palette is rebuilt with every entry the bit depth can index, those past the file's
    // black, so an index past them gives black, as libpng gives it, not what the stack held.
    if (png.header.colour_type == 3) {
      std::string palette(png.palette);
      palette.resize(size_t{3} << png.header.bit_depth, '\0');
      append_chunk(head_, "PLTE", palette);
    } else if (!png.palette.empty()) {
      append_chunk(head_, "PLTE", png.palette);
    }
    if (!png.transparency.empty()) append_chunk(head_, "tRNS", png.transparency);
    size_t length = 0;
    uLong crc = crc_of(0, "IDAT");
    for (const std::string_view piece : png.data) {
      length += piece.size();
      crc = crc_of(crc, piece);
    }
    append_be32(head_, static_cast<uint32_t>(length));
    head_ += "IDAT";
    append_be32(tail_, static_cast<uint32_t>(crc));
    append_chunk(tail_, "IEND", "");
    pieces_.push_back(head_);
    pieces_.insert(pieces_.end(), png.data.begin(), png.data.end());
    pieces_.push_back(tail_);
  }
  RebuiltPng(const RebuiltPng&) = delete;
  RebuiltPng& operator=(const RebuiltPng&) = delete;

  // Copies the next bytes, up to `size` of them, to `out` (null: passes over them); how many.
  size_t read(char* out, size_t size) {
    size_t done = 0;
    while (done < size && next_ < pieces_.size()) {
      const std::string_view piece = pieces_[next_].substr(offset_);
      const size_t taken = std::min(piece.size(), size - done);
      if (out) std::copy_n(piece.data(), taken, out + done);
      done += taken;
      offset_ += taken;
      if (offset_ == pieces_[next_].size()) ++next_, offset_ = 0;
    }
    return done;
  }
  bool ended() const { return next_ == pieces_.size(); }

 private:
  std::string head_, tail_;
  std::vector<std::string_view> pieces_;
  size_t next_ = 0;    // the piece read next
  size_t offset_ = 0;  // in it
};

const stbi_io_callbacks kRebuiltPngCallbacks{
    .read = [](void* user, char* data, int size) {
      return static_cast<int>(static_cast<RebuiltPng*>(user)->read(data, static_cast<size_t>(size)));
    },
    .skip = [](void* user, int n) {
      if (n > 0) static_cast<RebuiltPng*>(user)->read(nullptr, static_cast<size_t>(n));
    },
    .eof = [](void* user) { return static_cast<RebuiltPng*>(user)->ended() ? 1 : 0; },
};

}  // namespace

std::optional<RgbaImage> decode_rebuilt_png(const PngChunks& png) {
  uint64_t length = 0;
  for (const std::string_view piece : png.data) length += piece.size();
  if (length > INT_MAX) return std::nullopt;  // stb_image counts the data in an int
  RebuiltPng rebuilt(png);
  RgbaImage image;
  int channels = 0;
  image.pixels.reset(stbi_load_from_callbacks(&kRebuiltPngCallbacks, &rebuilt, &image.width,
                                              &image.height, &channels, 4));
  if (!image.pixels || image.width != static_cast<int>(png.header.width) ||
      image.height != static_cast<int>(png.header.height)) {
    return std::nullopt;
  }
  return image;
}

}  // namespace uikit::detail
