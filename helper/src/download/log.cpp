/*
 * Formats optional values for download log lines as Some(...) or None, with strings quoted and
 * escaped.
 */
#include "download/log.h"

#include <fmt/format.h>

namespace lumivane_lib::download::log {

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

template <class Number>
std::string optional_number(const std::optional<Number>& value) {
  // For example, 42 gives Some(42) and an empty optional gives None.
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

std::string optional_value(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted(*value) + ")" : std::string("None");
}
std::string optional_value(const std::optional<int64_t>& value) { return optional_number(value); }
std::string optional_value(const std::optional<uint64_t>& value) { return optional_number(value); }
std::string optional_value(const std::optional<int32_t>& value) { return optional_number(value); }
std::string optional_value(const std::optional<uint32_t>& value) { return optional_number(value); }

}  // namespace lumivane_lib::download::log
