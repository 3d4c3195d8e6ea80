// RawBuffer: a zero-filled block of bytes in a Lua full userdata with typed getters and setters
// at byte offsets (little-endian, no alignment). A read or write that would leave the block
// does nothing: a getter returns nil, a setter stores nothing.
#include <cstring>
#include <optional>
#include <string>

#include "platform/text.h"
#include "script_types.h"
#include "script_values.h"

namespace kntsetup::script {
namespace {

struct Buffer {
  unsigned char* bytes;
  std::size_t size;
};

// The methods take their operands from the end of the argument list: for a getter the offset
// is the last argument and the object the one before it; for a setter the value, the offset and
// the object.
std::optional<Buffer> buffer_at(lua_State* L, int index) {
  if (index < 1) return std::nullopt;
  void* data = luaL_testudata(L, index, kRawBufferMeta);
  if (!data) return std::nullopt;
  return Buffer{static_cast<unsigned char*>(data), lua_rawlen(L, index)};
}

// The offset at `index` when `width` bytes from it lie inside the buffer.
std::optional<std::size_t> checked_offset(lua_State* L, int index, const Buffer& buffer,
                                          std::size_t width) {
  const int64_t offset = to_rounded_integer(L, index);
  if (offset < 0 || static_cast<uint64_t>(offset) > buffer.size ||
      width > buffer.size - static_cast<std::size_t>(offset)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(offset);
}

template <class T>
int get_number(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 1);
  auto offset = buffer ? checked_offset(L, top, *buffer, sizeof(T)) : std::nullopt;
  if (!offset) return 0;
  T value;
  std::memcpy(&value, buffer->bytes + *offset, sizeof(T));
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

template <class T>
int set_number(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 2);
  auto offset = buffer ? checked_offset(L, top - 1, *buffer, sizeof(T)) : std::nullopt;
  if (!offset) return 0;
  // The low bits of the value modulo 2^32, as a 32-bit x86 program stores them.
  const auto value = static_cast<T>(to_cell(L, top));
  std::memcpy(buffer->bytes + *offset, &value, sizeof(T));
  return 0;
}

int get_boolean(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 1);
  auto offset = buffer ? checked_offset(L, top, *buffer, 4) : std::nullopt;
  if (!offset) return 0;
  uint32_t value;
  std::memcpy(&value, buffer->bytes + *offset, 4);
  lua_pushboolean(L, value != 0);
  return 1;
}

int set_boolean(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 2);
  auto offset = buffer ? checked_offset(L, top - 1, *buffer, 4) : std::nullopt;
  if (!offset) return 0;
  const uint32_t value = lua_toboolean(L, top) ? 1 : 0;
  std::memcpy(buffer->bytes + *offset, &value, 4);
  return 0;
}

// The text from the offset to the first NUL, or to the end of the buffer.
int get_wstring(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 1);
  auto offset = buffer ? checked_offset(L, top, *buffer, 0) : std::nullopt;
  if (!offset) return 0;
  std::u16string text;
  for (std::size_t at = *offset; at + 2 <= buffer->size; at += 2) {
    char16_t unit;
    std::memcpy(&unit, buffer->bytes + at, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  const std::string utf8 = platform::text::utf16_to_utf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
}

int get_astring(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 1);
  auto offset = buffer ? checked_offset(L, top, *buffer, 0) : std::nullopt;
  if (!offset) return 0;
  const char* start = reinterpret_cast<const char*>(buffer->bytes + *offset);
  const std::string utf8 = ansi_to_utf8({start, strnlen(start, buffer->size - *offset)});
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
}

// The address of the byte at the offset (not the value stored there).
int get_pointer(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 1);
  auto offset = buffer ? checked_offset(L, top, *buffer, 1) : std::nullopt;
  if (!offset) return 0;
  lua_pushlightuserdata(L, buffer->bytes + *offset);
  return 1;
}

// OffsetSetAsWString and OffsetSetAsAString: the raw bytes of a userdata value (its whole
// block), no conversion, no terminator added. Other values copy nothing.
int set_block(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 2);
  if (!buffer || lua_type(L, top) != LUA_TUSERDATA) return 0;
  const std::size_t length = lua_rawlen(L, top);
  auto offset = checked_offset(L, top - 1, *buffer, length);
  if (!offset) return 0;
  std::memmove(buffer->bytes + *offset, lua_touserdata(L, top), length);
  return 0;
}

// The address of the value: a light userdata's pointer, a full userdata's block, else 0.
int set_pointer(lua_State* L) {
  const int top = lua_gettop(L);
  auto buffer = buffer_at(L, top - 2);
  auto offset = buffer ? checked_offset(L, top - 1, *buffer, 4) : std::nullopt;
  if (!offset) return 0;
  const int type = lua_type(L, top);
  const void* address =
      type == LUA_TLIGHTUSERDATA || type == LUA_TUSERDATA ? lua_touserdata(L, top) : nullptr;
  const uint32_t cell = pointer_cell(address).value_or(0);
  std::memcpy(buffer->bytes + *offset, &cell, 4);
  return 0;
}

int rawbuffer_new(lua_State* L) {
  const uint32_t size = to_cell(L, 1);
  if (size == 0) {
    lua_pushnil(L);
    return 1;
  }
  void* data = lua_newuserdata(L, size);
  std::memset(data, 0, size);
  luaL_setmetatable(L, kRawBufferMeta);
  return 1;
}

}  // namespace

int open_rawbuffer(lua_State* L) {
  const luaL_Reg methods[] = {
      {"OffsetGetAsInt32", get_number<int32_t>},
      {"OffsetGetAsUInt32", get_number<uint32_t>},
      {"OffsetGetAsInt16", get_number<int16_t>},
      {"OffsetGetAsUInt16", get_number<uint16_t>},
      {"OffsetGetAsInt8", get_number<int8_t>},
      {"OffsetGetAsUInt8", get_number<uint8_t>},
      {"OffsetGetAsWString", get_wstring},
      {"OffsetGetAsAString", get_astring},
      {"OffsetGetAsBoolean", get_boolean},
      {"OffsetGetAsPointer", get_pointer},
      {"OffsetSetAsInt32", set_number<int32_t>},
      {"OffsetSetAsUInt32", set_number<uint32_t>},
      {"OffsetSetAsInt16", set_number<int16_t>},
      {"OffsetSetAsUInt16", set_number<uint16_t>},
      {"OffsetSetAsInt8", set_number<int8_t>},
      {"OffsetSetAsUInt8", set_number<uint8_t>},
      {"OffsetSetAsWString", set_block},
      {"OffsetSetAsAString", set_block},
      {"OffsetSetAsBoolean", set_boolean},
      {"OffsetSetAsPointer", set_pointer},
      {nullptr, nullptr},
  };
  const luaL_Reg module[] = {{"New", rawbuffer_new}, {nullptr, nullptr}};
  new_type_module(L, kRawBufferMeta, methods, module);
  return 1;
}

}  // namespace kntsetup::script
