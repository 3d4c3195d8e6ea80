// Rectangles, sizes and colours of the window kit, in pixels of the unscaled layout unless said.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace uikit {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool empty() const { return right <= left || bottom <= top; }
  Rect scaled(double scale) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// "l,t,r,b" as the layout writes rectangles and insets; nullopt when it is not four numbers.
std::optional<Rect> parse_rect(std::string_view text);
// "w,h" or a single number.
std::optional<int> parse_int(std::string_view text);
bool parse_bool(std::string_view text);
// "#AARRGGBB", "#RRGGBB" or "0xAARRGGBB"; nullopt otherwise.
std::optional<uint32_t> parse_color(std::string_view text);

}  // namespace uikit
