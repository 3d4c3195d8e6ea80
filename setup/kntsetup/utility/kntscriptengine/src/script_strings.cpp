// AString and WString: text buffers in Lua full userdata, NUL-terminated, ANSI (the machine's
// code page) or UTF-16. Every read and write stays inside the object's block, whatever a native
// function left in it.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/text.h"
#include "script_types.h"
#include "script_values.h"

namespace kntsetup::script {
namespace {

template <class Unit>
struct Traits;

template <>
struct Traits<char> {
  static constexpr const char* kMeta = kAStringMeta;
  static std::string to_utf8(std::string_view text) { return ansi_to_utf8(text); }
  static std::string from_utf8(std::string_view utf8) { return utf8_to_ansi(utf8); }
};

template <>
struct Traits<char16_t> {
  static constexpr const char* kMeta = kWStringMeta;
  static std::string to_utf8(std::u16string_view text) { return platform::text::utf16_to_utf8(text); }
  static std::u16string from_utf8(std::string_view utf8) { return platform::text::utf8_to_utf16(utf8); }
};

template <class Unit>
struct Block {
  Unit* units;
  std::size_t capacity;  // in units

  // The text up to the first NUL, or the whole block when a native function left none.
  std::basic_string_view<Unit> text() const {
    std::size_t length = 0;
    while (length < capacity && units[length] != 0) ++length;
    return {units, length};
  }
};

template <class Unit>
std::optional<Block<Unit>> block_of(lua_State* L, int index) {
  void* data = luaL_testudata(L, index, Traits<Unit>::kMeta);
  if (!data) return std::nullopt;
  return Block<Unit>{static_cast<Unit*>(data), lua_rawlen(L, index) / sizeof(Unit)};
}

// ToAString and ToWString: a string or number converts from UTF-8, an AString or WString gives
// its text in the wanted encoding, anything else (nil and no value included) is empty.
template <class Unit>
std::basic_string<Unit> convert(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    std::size_t length = 0;
    const char* utf8 = lua_tolstring(L, index, &length);
    return Traits<Unit>::from_utf8({utf8, length});
  }
  if (type != LUA_TUSERDATA) return {};
  if (auto same = block_of<Unit>(L, index)) return std::basic_string<Unit>(same->text());
  if constexpr (std::is_same_v<Unit, char>) {
    if (auto wide = block_of<char16_t>(L, index)) {
      return utf8_to_ansi(platform::text::utf16_to_utf8(wide->text()));
    }
  } else {
    if (auto narrow = block_of<char>(L, index)) {
      return platform::text::utf8_to_utf16(ansi_to_utf8(narrow->text()));
    }
  }
  return {};
}

// Converts the value at `index` and pushes the units as a Lua string of raw bytes, so that no
// C++ object is alive when the caller goes on to allocate from Lua. Returns the unit count.
template <class Unit>
std::size_t push_converted(lua_State* L, int index, const std::basic_string<Unit>& prefix = {}) {
  std::basic_string<Unit> text = prefix + convert<Unit>(L, index);
  lua_pushlstring(L, reinterpret_cast<const char*>(text.data()), text.size() * sizeof(Unit));
  return text.size();
}

// Pushes a new object of `capacity` units holding the raw units of the Lua string at `raw`.
template <class Unit>
void push_object(lua_State* L, int raw, std::size_t capacity) {
  raw = lua_absindex(L, raw);
  std::size_t bytes = 0;
  const char* units = lua_tolstring(L, raw, &bytes);
  void* data = lua_newuserdata(L, capacity * sizeof(Unit));
  std::memset(data, 0, capacity * sizeof(Unit));
  std::memcpy(data, units, bytes);
  luaL_setmetatable(L, Traits<Unit>::kMeta);
}

std::string unit_to_utf8(char unit) {
  if (static_cast<unsigned char>(unit) < 0x80) return std::string(1, unit);
  return ansi_to_utf8(std::string_view(&unit, 1));
}

std::string unit_to_utf8(char16_t unit) { return platform::text::utf16_to_utf8(std::u16string_view(&unit, 1)); }

// New(size [, text]): capacity is size when the text is shorter, else the text and its NUL.
template <class Unit>
int string_new(lua_State* L) {
  const int64_t size = to_rounded_integer(L, 1);
  const bool has_text = lua_gettop(L) >= 2;
  if (!has_text && size < 1) {
    lua_pushnil(L);
    return 1;
  }
  const std::size_t length = has_text ? push_converted<Unit>(L, 2) : 0;
  if (!has_text) lua_pushliteral(L, "");
  const std::size_t capacity =
      size > 0 && static_cast<uint64_t>(size) > length ? static_cast<std::size_t>(size) : length + 1;
  push_object<Unit>(L, -1, capacity);
  return 1;
}

template <class Unit>
int string_index(lua_State* L) {
  auto block = block_of<Unit>(L, 1);
  const int64_t position = to_rounded_integer(L, 2);
  if (!block || position < 0 || static_cast<uint64_t>(position) >= block->capacity) {
    lua_pushnil(L);
    return 1;
  }
  const Unit unit = block->units[position];
  if (unit == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  const std::string utf8 = unit_to_utf8(unit);
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
}

// obj[position] = value: only positions 1 to length - 1 change, so the first character and the
// terminator stay and the length never changes.
template <class Unit>
int string_newindex(lua_State* L) {
  auto block = block_of<Unit>(L, 1);
  if (!block) return 0;
  const int64_t position = to_rounded_integer(L, 2);
  const std::basic_string<Unit> value = convert<Unit>(L, 3);
  const std::size_t length = block->text().size();
  if (position >= 1 && static_cast<uint64_t>(position) < length && !value.empty()) {
    block->units[position] = value[0];
  }
  return 0;
}

template <class Unit>
int string_len(lua_State* L) {
  auto block = block_of<Unit>(L, 1);
  lua_pushinteger(L, block ? static_cast<lua_Integer>(block->text().size()) : 0);
  return 1;
}

template <class Unit>
int string_tostring(lua_State* L) {
  auto block = block_of<Unit>(L, 1);
  const std::string utf8 = block ? Traits<Unit>::to_utf8(block->text()) : std::string();
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
}

// a .. b: Lua calls the handler of the first operand that has one, so the result takes the
// kind of this handler.
template <class Unit>
int string_concat(lua_State* L) {
  lua_settop(L, 2);
  const std::size_t length = push_converted<Unit>(L, 2, convert<Unit>(L, 1));
  push_object<Unit>(L, -1, length + 1);
  return 1;
}

template <class Unit>
int string_eq(lua_State* L) {
  auto a = block_of<Unit>(L, 1);
  auto b = block_of<Unit>(L, 2);
  lua_pushboolean(L, a && b && a->text() == b->text());
  return 1;
}

template <class Unit>
int open_string_module(lua_State* L) {
  const luaL_Reg methods[] = {
      {"__index", string_index<Unit>},   {"__newindex", string_newindex<Unit>},
      {"__len", string_len<Unit>},       {"__tostring", string_tostring<Unit>},
      {"__concat", string_concat<Unit>}, {"__eq", string_eq<Unit>},
      {nullptr, nullptr},
  };
  const luaL_Reg module[] = {{"New", string_new<Unit>}, {nullptr, nullptr}};
  new_type_module(L, Traits<Unit>::kMeta, methods, module);
  return 1;
}

}  // namespace

int open_astring(lua_State* L) { return open_string_module<char>(L); }
int open_wstring(lua_State* L) { return open_string_module<char16_t>(L); }

void new_type_module(lua_State* L, const char* meta_name, const luaL_Reg* functions,
                     const luaL_Reg* module_functions) {
  lua_newtable(L);
  luaL_setfuncs(L, module_functions, 0);
  luaL_newmetatable(L, meta_name);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
}

}  // namespace kntsetup::script
