// Icons from the program's resources, as LoadImageW reads them: an icon group (type 14) lists one
// image a size, each an icon resource (type 3) of its own. The kit reads PNG images (what our
// build puts in); the window takes the size nearest above the one it needs for its large and its
// small icon.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.h"

namespace uikit {

struct IconEntry {
  int width = 0;
  int height = 0;
  uint16_t id = 0;  // the icon resource holding the image
};

// The entries of an icon group directory; 13 for bytes that are no such directory (read only
// within the bytes given).
platform::Result<std::vector<IconEntry>> parse_icon_group(std::span<const uint8_t> bytes);

// The smallest entry at least `size` wide, else the widest; null for none.
const IconEntry* best_icon(const std::vector<IconEntry>& entries, int size);

// Windows' large and small icon sizes at a display scale (32 and 16 at 100 %).
int large_icon_size(double scale);
int small_icon_size(double scale);

}  // namespace uikit
