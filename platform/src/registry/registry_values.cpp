// Registry values in Windows byte layout: UTF-16LE strings with their terminator, little-endian
// numbers, REG_MULTI_SZ as terminated strings followed by one more terminator.
#include <array>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::registry {
namespace {

struct TypeRow {
  Type type;
  std::string_view name;
};

constexpr std::array<TypeRow, 7> kTypes = {{
    {Type::None, "REG_NONE"},
    {Type::Sz, "REG_SZ"},
    {Type::ExpandSz, "REG_EXPAND_SZ"},
    {Type::Binary, "REG_BINARY"},
    {Type::Dword, "REG_DWORD"},
    {Type::MultiSz, "REG_MULTI_SZ"},
    {Type::Qword, "REG_QWORD"},
}};

constexpr std::string_view kTerminator{"\0\0", 2};

template <class Number>
std::string little_endian(Number value) {
  std::string bytes(sizeof(Number), '\0');
  for (size_t i = 0; i < sizeof(Number); ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return bytes;
}

template <class Number>
Result<Number> read_number(const Value& value, Type expected) {
  if (value.type != expected || value.data.size() != sizeof(Number)) {
    return make_error(win32::kInvalidData,
                      fmt::format("a {} value of {} bytes is not a {}", type_name(value.type),
                                  value.data.size(), type_name(expected)));
  }
  Number number = 0;
  for (size_t i = 0; i < sizeof(Number); ++i) {
    number |= static_cast<Number>(static_cast<unsigned char>(value.data[i])) << (8 * i);
  }
  return number;
}

// The UTF-16 code units of string data; an odd trailing byte is dropped, as Windows does.
std::u16string units_of(const std::string& data) { return text::le_bytes_to_utf16(data); }

}  // namespace

Value Value::string(std::string_view utf8, Type type) {
  std::string bytes = text::utf16_to_le_bytes(text::utf8_to_utf16(utf8));
  bytes += kTerminator;
  return Value{.type = type, .data = std::move(bytes)};
}

Value Value::dword(uint32_t v) { return Value{.type = Type::Dword, .data = little_endian(v)}; }

Value Value::qword(uint64_t v) { return Value{.type = Type::Qword, .data = little_endian(v)}; }

Value Value::multi_string(const std::vector<std::string>& items) {
  // An empty item would end the list early for every reader, so it cannot be stored; it is left
  // out. An empty list is a single terminator.
  std::string bytes;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    bytes += text::utf16_to_le_bytes(text::utf8_to_utf16(item));
    bytes += kTerminator;
  }
  bytes += kTerminator;
  return Value{.type = Type::MultiSz, .data = std::move(bytes)};
}

Value Value::binary(std::string_view bytes) {
  return Value{.type = Type::Binary, .data = std::string(bytes)};
}

Result<std::string> Value::as_string() const {
  if (type != Type::Sz && type != Type::ExpandSz) {
    return make_error(win32::kInvalidData,
                      fmt::format("a {} value is not a string", type_name(type)));
  }
  // The text ends at the first terminator; data stored without one keeps its full length.
  std::u16string units = units_of(data);
  if (const size_t end = units.find(u'\0'); end != std::u16string::npos) units.resize(end);
  return text::utf16_to_utf8(units);
}

Result<uint32_t> Value::as_dword() const { return read_number<uint32_t>(*this, Type::Dword); }

Result<uint64_t> Value::as_qword() const { return read_number<uint64_t>(*this, Type::Qword); }

Result<std::vector<std::string>> Value::as_multi_string() const {
  if (type != Type::MultiSz) {
    return make_error(win32::kInvalidData,
                      fmt::format("a {} value is not a REG_MULTI_SZ", type_name(type)));
  }
  // Items up to the first empty one; a last item without its terminator still counts.
  std::vector<std::string> items;
  const std::u16string units = units_of(data);
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    if (end == start) break;
    items.push_back(text::utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

std::string type_name(Type type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return std::string(row.name);
  }
  return fmt::format("REG_TYPE_{}", static_cast<uint32_t>(type));
}

std::optional<Type> parse_type_name(std::string_view name) {
  for (const TypeRow& row : kTypes) {
    if (row.name == name) return row.type;
  }
  return std::nullopt;
}

}  // namespace platform::registry
