// The pure Windows path helpers: text in, text out, no file system.
#include "platform/paths.h"

#include <algorithm>
#include <locale.h>
#include <vector>
#include <wctype.h>

#include <fmt/format.h>

#include "text/posix/ctype_locale.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace platform::path {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Turns '/' into '\' and drops every \\?\ or \\.\ prefix, however many are stacked;
// "\\?\UNC\server\share" becomes "\\server\share". A run of separators counts as one, as split
// reads it, so "\\?\UNC\\\?\C:\x" is "C:\x". One pass over the text, so the work stays
// linear in its length.
std::string strip_prefix(std::string_view p) {
  std::string s(p);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = s;
  bool share = false;  // a "\\?\UNC\" was dropped: the text is "\\" followed by `rest`
  while (true) {
    const size_t run = std::min(rest.find_first_not_of('\\'), rest.size());
    if (!share && run < 2) break;
    const std::string_view body = rest.substr(run);  // after the "\\" that opens a prefix
    const bool marker = !body.empty() && (body[0] == '?' || body[0] == '.');
    if (!marker || (body.size() > 1 && body[1] != '\\')) break;
    share = body[0] == '?' && body.size() >= 6 && ascii_upper(body.substr(2, 4)) == "UNC\\";
    rest = body.substr(std::min(body.size(), share ? size_t{6} : size_t{2}));
  }
  return share ? "\\\\" + std::string(rest) : std::string(rest);
}

// A path cut into its root ("C:\", "C:", "\\server\share\", "\" or "") and its non-empty
// components; repeated separators fold away.
struct Split {
  std::string root;
  std::vector<std::string> parts;
  bool root_is_anchored() const { return !root.empty() && root.back() == '\\'; }
};

void split_components(std::string_view rest, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) out.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
}

Split split(std::string_view p) {
  const std::string s = strip_prefix(p);
  Split out;
  std::string_view rest = s;
  if (s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':') {
    out.root = {to_upper(s[0]), ':'};
    rest.remove_prefix(2);
    if (!rest.empty() && rest.front() == '\\') out.root += '\\';
  } else if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    // \\server\share: both belong to the root.
    rest.remove_prefix(2);
    std::vector<std::string> unc;
    split_components(rest, unc);
    out.root = "\\\\";
    for (size_t i = 0; i < unc.size(); ++i) {
      if (i < 2) {
        out.root += unc[i] + "\\";
      } else {
        out.parts.push_back(unc[i]);
      }
    }
    return out;
  } else if (!s.empty() && s[0] == '\\') {
    out.root = "\\";
  }
  split_components(rest, out.parts);
  return out;
}

std::string assemble(const std::string& root, const std::vector<std::string>& parts,
                     size_t count) {
  std::string out = root;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

// Upper-cases one code point as Windows does when it compares names. The C.UTF-8 locale of
// glibc carries the Unicode simple case mappings; without it only ASCII folds.
char32_t fold(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(to_upper(static_cast<char>(c)));
  const locale_t utf8_locale = platform::detail::utf8_ctype_locale();
  if (!utf8_locale) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale));
}

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_absolute(std::string_view p) {
  const std::string s = strip_prefix(p);
  if (s.size() >= 3 && is_ascii_alpha(s[0]) && s[1] == ':' && s[2] == '\\') return true;
  return is_unc(p);  // a share path names its root as fully as a drive does
}

bool is_unc(std::string_view p) {
  const std::string s = strip_prefix(p);
  return s.size() >= 2 && s[0] == '\\' && s[1] == '\\';
}

namespace {

bool looks_like_drive(const std::string& part) {
  return part.size() >= 2 && is_ascii_alpha(part[0]) && part[1] == ':';
}

// Win32 drops the dots and spaces that end a name ("C:\Dots..." is "C:\Dots"). A search
// pattern keeps them: "*." asks for the names without an extension.
void trim_trailing_dots_and_spaces(std::string& part) {
  if (part == ".." || part.find_first_of("*?") != std::string::npos) return;
  const size_t end = part.find_last_not_of(". ");
  part.resize(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

Result<std::string> normalize(std::string_view p) {
  Split s = split(p);
  std::vector<std::string> out;
  for (auto& part : s.parts) {
    trim_trailing_dots_and_spaces(part);
    if (part.empty() || part == ".") continue;  // a name of dots and spaces alone names its folder
    if (part != "..") {
      out.push_back(std::move(part));
    } else if (!out.empty() && out.back() != "..") {
      out.pop_back();
    } else if (s.root_is_anchored()) {
      return make_error(win32::kInvalidName,
                        fmt::format("the path {} climbs above its root", std::string(p)));
    } else {
      out.push_back("..");  // a relative path keeps the ".." it cannot resolve
    }
  }
  // ".\C:\Windows" names a folder "C:" below the current one; dropping the "." would turn it
  // into an absolute path, so a relative path whose first name looks like a drive keeps it.
  if (s.root.empty() && !out.empty() && looks_like_drive(out.front())) {
    out.insert(out.begin(), ".");
  }
  std::string result = assemble(s.root, out, out.size());
  if (result.empty() && !p.empty()) return std::string(".");
  return result;
}

std::optional<char> drive_letter(std::string_view p) {
  const std::string s = strip_prefix(p);
  if (s.size() >= 2 && is_ascii_alpha(s[0]) && s[1] == ':') return to_upper(s[0]);
  return std::nullopt;
}

std::string parent(std::string_view p) {
  const Split s = split(p);
  if (s.parts.empty()) return s.root;
  return assemble(s.root, s.parts, s.parts.size() - 1);
}

std::string file_name(std::string_view p) {
  const Split s = split(p);
  return s.parts.empty() ? std::string() : s.parts.back();
}

std::string extension(std::string_view p) {
  const std::string name = file_name(p);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  return name.substr(dot);
}

std::string stem(std::string_view p) {
  const std::string name = file_name(p);
  return name.substr(0, name.size() - extension(name).size());
}

std::string join(std::string_view a, std::string_view b) {
  std::string head = strip_trailing_separator(a);
  std::string tail(b);
  for (char& c : tail) {
    if (c == '/') c = '\\';
  }
  if (head.empty() || is_absolute(tail) || is_unc(tail) || drive_letter(tail)) return tail;
  const size_t first = tail.find_first_not_of('\\');
  tail = first == std::string::npos ? std::string() : tail.substr(first);
  if (tail.empty()) return head;
  if (head.back() != '\\') head += '\\';
  return head + tail;
}

std::string strip_trailing_separator(std::string_view p) {
  std::string s(p);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  size_t end = s.size();
  while (end > 0 && s[end - 1] == '\\') --end;
  if (end == 0) return s.empty() ? s : std::string("\\");
  if (end == 2 && s[1] == ':' && is_ascii_alpha(s[0]) && end < s.size()) end = 3;  // "C:\"
  s.resize(end);
  return s;
}

bool equal_names(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t start_a = i, start_b = j;
    const auto ca = text::decode_next(a, i);
    const auto cb = text::decode_next(b, j);
    if (ca && cb) {
      if (*ca != *cb && fold(*ca) != fold(*cb)) return false;
    } else if (a.substr(start_a, i - start_a) != b.substr(start_b, j - start_b)) {
      return false;  // bytes that are not UTF-8 match only themselves
    }
  }
  return i == a.size() && j == b.size();
}

std::string name_key(std::string_view name) {
  // 0xFF never occurs in UTF-8; the length after it keeps one ill-formed run apart from two.
  constexpr char kNotUtf8 = static_cast<char>(0xFF);
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    if (const auto c = text::decode_next(name, i)) {
      text::append_utf8(key, fold(*c));
    } else {
      key += kNotUtf8;
      key += static_cast<char>(i - start);
      key.append(name.substr(start, i - start));
    }
  }
  return key;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

}  // namespace platform::path
