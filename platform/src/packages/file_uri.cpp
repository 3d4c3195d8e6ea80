/*
 * Converts between Windows paths and file URIs in both directions. The encoder turns backslashes
 * into slashes, maps a UNC path to a server authority and a drive path to an empty authority, and
 * percent-encodes every byte outside a small set. The decoder undoes the escapes and separators
 * and tells the two forms apart by whether a leading slash is left.
 */
#include <cctype>

#include <fmt/format.h>

#include "platform/packages.h"
#include "platform/paths.h"

namespace platform::packages {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string file_uri_from_windows_path(std::string_view path) {
  std::string uri = "file://";
  std::string_view rest = path;
  if (rest.starts_with("\\\\")) {
    rest.remove_prefix(2);  // \\server\share\x -> file://server/share/x
  } else {
    uri += '/';
  }
  for (const char raw : rest) {
    const auto c = static_cast<unsigned char>(raw == '\\' ? '/' : raw);
    if (unreserved(c)) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri;
}

std::optional<std::string> windows_path_from_file_uri(std::string_view uri) {
  if (uri.size() < 7 || path::ascii_lower(uri.substr(0, 7)) != "file://") return std::nullopt;
  std::string_view rest = uri.substr(7);
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i] == '/' ? '\\' : rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int high = hex_value(rest[i + 1]);
    const int low = hex_value(rest[i + 2]);
    // %00 is refused so that the decoded path never holds a NUL byte.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (decoded.starts_with('\\')) {
    decoded.erase(0, 1);  // file:///C:/x -> C:\x
    // A drive form that path::is_absolute rejects is refused rather than read as a relative path.
    if (!path::is_absolute(decoded)) return std::nullopt;
    return decoded;
  }
  return "\\\\" + decoded;  // file://server/share/x
}

}  // namespace platform::packages
