// Rectangles, sizes and colours of the window kit, in pixels of the unscaled layout unless said.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace uikit {

// The largest coordinate or length that a skin's number gives, and that layout places a control
// at. Window positions travel as signed 16-bit numbers (X11's protocol, Win32's WM_MOVE), so no
// screen shows more; and a sum of a few such numbers, at 200 % scale too, stays far within an
// int.
inline constexpr int kMaxPixels = 32767;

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

// `value` held to [-kMaxPixels, kMaxPixels].
int clamp_pixels(int64_t value);
// A rectangle whose edges are held to [-kMaxPixels, kMaxPixels].
Rect screen_rect(int64_t left, int64_t top, int64_t right, int64_t bottom);

// "l,t,r,b" as the layout writes rectangles, positions, paddings and insets, each number held to
// [-kMaxPixels, kMaxPixels]; nullopt when it is not four numbers.
std::optional<Rect> parse_rect(std::string_view text);
// A width, height or size of the layout ("w,h" or a single number: the first), held to
// [0, kMaxPixels]; nullopt when it is not a number.
std::optional<int> parse_length(std::string_view text);
// "w,h" or a single number: the first, as it is; nullopt when it is not an int (an index, a
// tag, a range of values: no coordinate or length).
std::optional<int> parse_int(std::string_view text);
bool parse_bool(std::string_view text);
// "#AARRGGBB", "#RRGGBB" or "0xAARRGGBB"; nullopt otherwise.
std::optional<uint32_t> parse_color(std::string_view text);

}  // namespace uikit
