/*
 * Scales rects, clamps 64-bit values to plus or minus kMaxPixels, and parses attribute text into
 * integers, lengths, four-value rects, booleans and colors. The number parsers skip leading spaces
 * and ignore text after the number. parse_color instead needs the whole text to be hex digits
 * after its prefix.
 */
#include "uikit/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace uikit {

Rect Rect::scaled(double scale) const {
  // lround rounds halves away from zero, so 3 at scale 1.5 becomes 5 and -3 becomes -5.
  auto s = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
  return {s(left), s(top), s(right), s(bottom)};
}

namespace {

// A decimal number at the start of `text` (after spaces), held to [low, high]: one too long for
// any integer type still counts, as the bound on its side.
std::optional<int> parse_bounded(std::string_view text, int64_t low, int64_t high) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text with no leading digits, such as "" or "abc", has no value.
  if (end == text.data()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // An out-of-range error still consumes the digits, so "-99999999999999999999" becomes low.
    value = text.front() == '-' ? low : high;
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  // parse_length("-5") gives 0, and a value too big for int but within int64 is clamped to high.
  return static_cast<int>(std::clamp(value, low, high));
}

}  // namespace

int clamp_pixels(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, -kMaxPixels, kMaxPixels));
}

Rect screen_rect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return {clamp_pixels(left), clamp_pixels(top), clamp_pixels(right), clamp_pixels(bottom)};
}

std::optional<int> parse_int(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Unlike parse_bounded, an out-of-range value fails here. Trailing text is ignored, so "12px"
  // gives 12.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::optional<int> parse_length(std::string_view text) { return parse_bounded(text, 0, kMaxPixels); }

std::optional<Rect> parse_rect(std::string_view text) {
  int values[4];
  for (int i = 0; i < 4; ++i) {
    auto value = parse_bounded(text, -kMaxPixels, kMaxPixels);
    if (!value) return std::nullopt;
    values[i] = *value;
    // parse_bounded skips spaces after each comma, so "1, 2,3,4" parses as 1, 2, 3, 4. Anything
    // after the fourth value is ignored.
    const size_t comma = text.find(',');
    if (i < 3) {
      if (comma == std::string_view::npos) return std::nullopt;
      text.remove_prefix(comma + 1);
    }
  }
  return Rect{values[0], values[1], values[2], values[3]};
}

// Only the exact texts "true" and "1" count as true.
bool parse_bool(std::string_view text) { return text == "true" || text == "1"; }

std::optional<uint32_t> parse_color(std::string_view text) {
  if (text.starts_with("#")) {
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Six digits get a top byte of all ones, so "#102030" becomes 0xFF102030. Eight digits are kept
  // as they are, and other lengths, such as "#FFF", are rejected.
  if (text.size() == 6) value |= 0xFF000000u;
  else if (text.size() != 8) return std::nullopt;
  return value;
}

}  // namespace uikit
