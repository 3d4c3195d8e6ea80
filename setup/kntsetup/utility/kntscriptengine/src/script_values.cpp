/*
 * Turns Lua values into what native code expects and converts text between UTF-8 and the machine's
 * ANSI code page. Numbers become rounded 64-bit integers or 32-bit cells wrapped modulo 2^32. Text
 * conversion first tries the whole string and, only if that fails, goes one character at a time,
 * so a single bad character costs one substitute rather than the whole text. String-table
 * resources and pointer cells are read through the platform layer.
 */
#include "script_values.h"

#include <algorithm>
#include <cmath>

#include "platform/low_memory.h"
#include "platform/machine.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace kntsetup::script {
namespace {

// Past 2^53 a double no longer holds every integer; clamping here also keeps the int64_t cast in
// range.
constexpr double kIntegerLimit = 9007199254740992.0;  // 2^53
constexpr double kTwoPow32 = 4294967296.0;
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// Continuation bytes and invalid lead bytes count as length 1, so the conversion loop always
// advances.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

int64_t to_rounded_integer(lua_State* L, int index) {
  int is_number = 0;
  double value = lua_tonumberx(L, index, &is_number);
  // NaN, the infinities and values that are not numbers all give 0.
  if (!is_number || !std::isfinite(value)) return 0;
  // Under the default rounding mode ties go to even: 2.5 gives 2 and 3.5 gives 4.
  value = std::nearbyint(value);
  if (value > kIntegerLimit) value = kIntegerLimit;
  if (value < -kIntegerLimit) value = -kIntegerLimit;
  return static_cast<int64_t>(value);
}

uint32_t number_to_cell(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign of its input: -1 stays -1, the next line adds 2^32 and gives 4294967295,
  // while 4294967297 wraps to 1.
  double wrapped = std::fmod(std::nearbyint(value), kTwoPow32);
  if (wrapped < 0) wrapped += kTwoPow32;
  return static_cast<uint32_t>(wrapped);
}

uint32_t to_cell(lua_State* L, int index) {
  int is_number = 0;
  double value = lua_tonumberx(L, index, &is_number);
  return is_number ? number_to_cell(value) : 0;
}

uint32_t ansi_code_page() {
  auto machine = platform::Machine::current();
  // Without a current machine a fixed code page is used.
  return machine ? (*machine)->settings().ansi_code_page : 936;
}

std::string utf8_to_ansi(std::string_view utf8) {
  const uint32_t code_page = ansi_code_page();
  if (auto whole = platform::text::utf8_to_ansi(utf8, code_page)) return std::move(*whole);
  std::string ansi;
  for (std::size_t i = 0; i < utf8.size();) {
    // A truncated final sequence is cut to the bytes that remain, so substr never reads past the
    // end.
    std::size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(utf8[i])),
                                  utf8.size() - i);
    auto one = platform::text::utf8_to_ansi(utf8.substr(i, length), code_page);
    ansi += one ? *one : std::string("?");
    i += length;
  }
  return ansi;
}

std::string ansi_to_utf8(std::string_view ansi) {
  const uint32_t code_page = ansi_code_page();
  if (auto whole = platform::text::ansi_to_utf8(ansi, code_page)) return std::move(*whole);
  std::string utf8;
  for (std::size_t i = 0; i < ansi.size();) {
    // A byte on its own, else a double-byte pair, else the replacement character.
    if (auto one = platform::text::ansi_to_utf8(ansi.substr(i, 1), code_page)) {
      utf8 += *one;
      i += 1;
    } else if (auto two = i + 1 < ansi.size()
                              ? platform::text::ansi_to_utf8(ansi.substr(i, 2), code_page)
                              : platform::Result<std::string>(platform::Error{1113, ""})) {
      utf8 += *two;
      i += 2;
    } else {
      utf8 += kReplacementCharacter;
      i += 1;
    }
  }
  return utf8;
}

std::optional<std::string> load_string(uint32_t id) {
  auto bytes = platform::resources::find("#6", platform::resources::numeric_name(id));
  // An id with no such resource gives an empty optional.
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::optional<uint32_t> pointer_cell(const void* address) {
  // An address outside what fits_low_memory accepts gives nothing rather than a truncated cell.
  if (!platform::fits_low_memory(address)) return std::nullopt;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

}  // namespace kntsetup::script
