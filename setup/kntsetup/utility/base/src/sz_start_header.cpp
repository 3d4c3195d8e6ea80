/*
 * Reads and checks a 7z start header before libarchive opens the stream, so that each common
 * failure gets a specific code. It checks, in order, the signature, the major version and the
 * header CRC; it then bounds the header block's offset and size, reads that block and compares its
 * CRC. On success the stream is rewound to 0.
 */
#include "sz_start_header.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kntsetup::detail {

namespace {

constexpr std::array<uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t kStartHeaderSize = 32;
constexpr uint8_t kMajorVersion = 0;
// A header block larger than 1 GiB is refused before any memory is allocated for it.
constexpr uint64_t kMaxHeaderBlock = uint64_t{1} << 30;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// Reads exactly `size` bytes; false when the stream ends first or fails.
bool read_exactly(ISeekInStream& stream, uint8_t* out, size_t size) {
  while (size > 0) {
    size_t got = size;
    // A read that returns 0 bytes ends the loop with false instead of spinning forever.
    if (stream.Read(out, &got) != 0 || got == 0) return false;
    out += got;
    size -= got;
  }
  return true;
}

uint32_t crc_of(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    // zlib's crc32 takes a uInt length, so large buffers are fed in pieces of at most 1 GiB.
    const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

StartHeaderCheck check_start_header(ISeekInStream& stream) {
  int64_t position = 0;
  // The header is read from the start whatever the stream's current position.
  if (stream.Seek(&position, 0) != 0) return {kSzErrorRead};
  std::array<uint8_t, kStartHeaderSize> header{};
  if (!read_exactly(stream, header.data(), header.size())) return {kSzErrorNoArchive};
  if (!std::equal(kSignature.begin(), kSignature.end(), header.begin())) return {kSzErrorNoArchive};
  if (header[6] != kMajorVersion) return {kSzErrorUnsupported};
  // The stored CRC at bytes 8..11 covers the 20 bytes from 12 to 31: the block's offset, its size
  // and the block's CRC.
  if (crc_of(header.data() + 12, 20) != le32(header.data() + 8)) return {kSzErrorCrc};
  const uint64_t offset = le64(header.data() + 12);
  const uint64_t size = le64(header.data() + 20);
  // A zero size is a valid, empty archive; no block is read and the stream is not rewound.
  if (size == 0) return {kSzOk, true};
  // Bounding the offset keeps 32 + offset + size within uint64_t and the start within int64_t in
  // the checks and seek below.
  if (offset > (uint64_t{1} << 62) || size > kMaxHeaderBlock) return {kSzErrorNoArchive};
  int64_t end = 0;
  // Seeking 0 from the end leaves the stream's length in `end`.
  if (stream.Seek(&end, 2) != 0) return {kSzErrorRead};
  // For example, with offset 100 and size 50 the stream must hold at least 182 bytes.
  if (static_cast<uint64_t>(end) < kStartHeaderSize + offset + size) return {kSzErrorInputEof};
  std::vector<uint8_t> block(size);
  int64_t block_start = static_cast<int64_t>(kStartHeaderSize + offset);
  if (stream.Seek(&block_start, 0) != 0) return {kSzErrorRead};
  if (!read_exactly(stream, block.data(), block.size())) return {kSzErrorInputEof};
  if (crc_of(block.data(), block.size()) != le32(header.data() + 28)) return {kSzErrorCrc};
  position = 0;
  if (stream.Seek(&position, 0) != 0) return {kSzErrorRead};
  return {kSzOk, false};
}

}  // namespace kntsetup::detail
