/*
 * Reads an icon group's directory into entries and picks one for a wanted pixel size. The wanted
 * sizes come from the display scale: 1.5 gives 48 for the large icon and 24 for the small one.
 */
#include "uikit/icon_resource.h"

#include <cmath>

#include "platform/errors.h"

namespace uikit {
namespace {

constexpr size_t kHeaderBytes = 6;
constexpr size_t kEntryBytes = 14;

uint32_t le16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8);
}

platform::Error invalid(const char* why) {
  return platform::Error{platform::win32::kInvalidData, std::string("icon group: ") + why};
}

}  // namespace

platform::Result<std::vector<IconEntry>> parse_icon_group(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderBytes) return invalid("too short");
  if (le16(bytes, 0) != 0 || le16(bytes, 2) != 1) return invalid("not an icon directory");
  const size_t count = le16(bytes, 4);
  // The count is 16 bits, so count * 14 cannot overflow; two entries need 6 + 28 = 34 bytes.
  if (bytes.size() < kHeaderBytes + count * kEntryBytes) return invalid("entries cut short");
  std::vector<IconEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kHeaderBytes + i * kEntryBytes;
    // A width or height byte of 0 means 256.
    entries.push_back({.width = bytes[at] == 0 ? 256 : bytes[at],
                       .height = bytes[at + 1] == 0 ? 256 : bytes[at + 1],
                       .id = static_cast<uint16_t>(le16(bytes, at + 12))});
  }
  return entries;
}

const IconEntry* best_icon(const std::vector<IconEntry>& entries, int size) {
  const IconEntry* above = nullptr;
  const IconEntry* widest = nullptr;
  for (const IconEntry& entry : entries) {
    if (!widest || entry.width > widest->width) widest = &entry;
    // `above` keeps the smallest width at or over `size`, and `widest` is the fallback. On a tie
    // the first entry stays. For widths 16, 32 and 48, size 24 gives 32, and size 64 gives 48.
    if (entry.width >= size && (!above || entry.width < above->width)) above = &entry;
  }
  return above ? above : widest;
}

int large_icon_size(double scale) { return static_cast<int>(std::lround(32 * scale)); }
int small_icon_size(double scale) { return static_cast<int>(std::lround(16 * scale)); }

}  // namespace uikit
