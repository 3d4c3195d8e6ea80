/*
 * Converts registry value data between command-line text and Value objects, one notation per
 * registry type. parse_value_data dispatches on the type to a number reader, a hex-byte reader or
 * an item splitter, and each reports unreadable text as an invalid-parameter Error naming that
 * text. format_value_data writes the same notation back and falls back to hex of the stored bytes
 * whenever the data does not decode as its type. Both directions share kItemSeparator, two literal
 * characters rather than a NUL byte.
 */
#include "reg_data.h"

#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"

namespace platformctl {
namespace {

using platform::Error;
using platform::Result;
using platform::registry::Type;
using platform::registry::Value;

constexpr std::string_view kItemSeparator = "\\0";

Error bad_data(std::string_view text, std::string_view expected) {
  return platform::make_error(platform::win32::kInvalidParameter,
                              fmt::format("'{}' is not {}", text, expected));
}

template <class Number>
Result<Number> parse_number(std::string_view text) {
  int base = 10;
  std::string_view digits = text;
  // The 0x prefix counts only with a digit after it; "0x" alone stays decimal and fails at the
  // 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  Number number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  // Empty digits, a sign, overflow or trailing text all fail; for uint32_t, "4294967296" overflows
  // and the message reads "... a number from 0 to 4294967295 (decimal or 0x hex)".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return bad_data(text, fmt::format("a number from 0 to {} (decimal or 0x hex)",
                                      std::numeric_limits<Number>::max()));
  }
  return number;
}

Result<std::string> parse_hex(std::string_view text) {
  // Odd length is rejected; empty text gives no bytes. Each pair is read on its own, so "0g" fails
  // and both "FF" and "ff" give byte 255.
  if (text.size() % 2 != 0) return bad_data(text, "hex bytes (two digits per byte)");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != text.data() + i + 2) {
      return bad_data(text, "hex bytes (two digits per byte)");
    }
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

std::vector<std::string> split_items(std::string_view text) {
  std::vector<std::string> items;
  // Empty text gives no items rather than one empty item; "a\0\0b" gives "a", "" and "b".
  if (text.empty()) return items;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(kItemSeparator, start);
    items.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return items;
    start = end + kItemSeparator.size();
  }
}

std::string hex_of(std::string_view bytes) {
  std::string text;
  // Two lowercase digits per byte, the form parse_hex reads back.
  for (char byte : bytes) text += fmt::format("{:02x}", static_cast<unsigned char>(byte));
  return text;
}

}  // namespace

Result<Value> parse_value_data(Type type, std::string_view text) {
  switch (type) {
    case Type::Sz:
    case Type::ExpandSz:
      return Value::string(text, type);
    case Type::Dword: {
      Result<uint32_t> number = parse_number<uint32_t>(text);
      if (!number) return number.error();
      return Value::dword(*number);
    }
    case Type::Qword: {
      Result<uint64_t> number = parse_number<uint64_t>(text);
      if (!number) return number.error();
      return Value::qword(*number);
    }
    case Type::MultiSz:
      return Value::multi_string(split_items(text));
    case Type::Binary:
    case Type::None: {
      Result<std::string> bytes = parse_hex(text);
      if (!bytes) return bytes.error();
      return Value{.type = type, .data = std::move(*bytes)};
    }
  }
  // Reached only for a Type value outside the listed cases.
  return bad_data(text, "data of a known registry type");
}

std::string format_value_data(const Value& value) {
  switch (value.type) {
    case Type::Sz:
    case Type::ExpandSz:
      if (auto text = value.as_string()) return *text;
      break;
    case Type::Dword:
      if (auto number = value.as_dword()) return std::to_string(*number);
      break;
    case Type::Qword:
      if (auto number = value.as_qword()) return std::to_string(*number);
      break;
    case Type::MultiSz:
      if (auto items = value.as_multi_string()) return fmt::format("{}", fmt::join(*items, kItemSeparator));
      break;
    case Type::Binary:
    case Type::None:
      break;
  }
  // Binary data, and data that does not fit its type, is shown as it is stored.
  return hex_of(value.data);
}

}  // namespace platformctl
