/*
 * Decodes, validates and re-encodes UTF-8 and UTF-16, and converts Windows code pages through
 * iconv. decode_utf8 is the one validator behind decode_next, is_valid_utf8, with_replacement,
 * escape_for_log and utf8_to_utf16, so all of them agree on which bytes are ill-formed and how far
 * to skip. ansi_to_utf8 and utf8_to_ansi pass code page 65001 through after validation and send
 * every other code page through iconv_name and convert.
 */
#include "platform/text.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

#include <fmt/format.h>

#include "platform/errors.h"

namespace platform::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Higher than any value the decoder can build, so it cannot be confused with a real code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;  // decode_utf8's answer for an ill-formed sequence

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at `pos`. An ill-formed sequence yields kInvalid and consumes its
// maximal valid prefix (at least one byte), so the decoder resynchronises as browsers and
// Windows' own decoder do.
char32_t decode_utf8(std::string_view s, size_t& pos) {
  // The caller must keep pos below s.size(). The lead byte is always consumed, even when the
  // result is kInvalid.
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t code = 0;
  // For E0 80 80, low becomes A0 and 80 falls below it, so kInvalid is returned having consumed
  // only E0. The next call starts at the first 80.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // Bytes C0, C1 and F5..FF, and a stray continuation byte, are rejected here after consuming
    // one byte.
    return kInvalid;
  }
  for (int i = 1; i < length; ++i) {
    // A sequence cut off by the end of the input is ill-formed, and pos stays at the end.
    if (pos >= s.size()) return kInvalid;
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (i == 1 ? (byte < low || byte > high) : !is_continuation(byte)) return kInvalid;
    code = (code << 6) | (byte & 0x3F);
    ++pos;
  }
  return code;
}


// The iconv name of a Windows code page. Most are "CP<n>" in glibc; the others are listed.
std::string iconv_name(uint32_t code_page) {
  switch (code_page) {
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932: return "EUC-JP";
    case 20936: return "GB2312";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 10000: return "MACINTOSH";
    case 28605: return "ISO-8859-15";
    default: break;
  }
  // 28592 maps to "ISO-8859-2", and anything not listed, such as 1252, becomes "CP1252".
  if (code_page >= 28591 && code_page <= 28599) return fmt::format("ISO-8859-{}", code_page - 28590);
  return fmt::format("CP{}", code_page);
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

Result<std::string> convert(std::string_view input, const std::string& to, const std::string& from,
                            uint32_t code_page) {
  iconv_t raw = iconv_open(to.c_str(), from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) {
    return make_error(win32::kInvalidParameter, fmt::format("code page {} is not known", code_page));
  }
  IconvHandle cd(raw);
  // Four bytes out per input byte plus 16 covers most targets on the first pass. E2BIG below grows
  // the buffer when it does not.
  std::string out(input.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(raw, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) {
      // Keeps the count of bytes already written, because resize may move the buffer and out_ptr
      // must be rebuilt from the new data().
      const size_t used = out.size() - out_left;
      out.resize(out.size() * 2);
      out_ptr = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // Any other failure ends the conversion. The byte offset reported is how much input iconv
    // consumed before it stopped.
    return make_error(win32::kNoUnicodeTranslation,
                      fmt::format("text cannot be converted with code page {} at byte {}",
                                  code_page, input.size() - in_left));
  }
  // A stateful encoding (ISO-2022 and the like) may still owe its closing shift sequence.
  if (out_left < 16) {
    const size_t used = out.size() - out_left;
    out.resize(used + 16);
    out_ptr = out.data() + used;
    out_left = 16;
  }
  // The call with null input writes any pending shift sequence into the at least 16 free bytes
  // made sure of above.
  if (iconv(raw, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    return make_error(win32::kNoUnicodeTranslation,
                      fmt::format("text cannot be converted with code page {}", code_page));
  }
  // Cuts the buffer down to the bytes actually written. The IconvHandle closes the descriptor on
  // this and on every error return.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

// For example, U+00E9 gives C3 A9 and U+20AC gives E2 82 AC. Values of 0x10000 and above take four
// bytes.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<char32_t> decode_next(std::string_view utf8, size_t& pos) {
  const char32_t c = decode_utf8(utf8, pos);
  if (c == kInvalid) return std::nullopt;
  return c;
}

// Empty input is valid. Validation stops at the first ill-formed sequence.
bool is_valid_utf8(std::string_view utf8) {
  for (size_t pos = 0; pos < utf8.size();) {
    if (!decode_next(utf8, pos)) return false;
  }
  return true;
}

// For 0xE2 0x28, the E2 alone is ill-formed and becomes one U+FFFD, and the 0x28 is then copied as
// '('. Each ill-formed prefix becomes a single replacement character.
std::string with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    if (decode_next(bytes, pos)) out.append(bytes.substr(start, pos - start));
    else append_utf8(out, kReplacement);
  }
  return out;
}

std::string escape_for_log(std::string_view bytes) {
  // Treats C0 controls, DEL and the C1 range as control characters.
  const auto control = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    if (const auto c = decode_next(bytes, pos); c && !control(*c)) {
      out.append(bytes.substr(start, pos - start));
      continue;
    }
    // Reached both for control characters and for ill-formed bytes. A tab becomes "\x09", and
    // U+0085 (C2 85) becomes "\xC2\x85".
    for (size_t i = start; i < pos; ++i) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = decode_utf8(utf8, pos);
    if (c == kInvalid) c = kReplacement;
    // U+1F600 becomes D83D DE00: 0x1F600 − 0x10000 = 0xF600, whose top ten bits 0x3D go on D800
    // and low ten bits 0x200 go on DC00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    char32_t c = unit;
    // Joins a pair only when a high surrogate is directly followed by a low one. A lone surrogate,
    // or a low one first, becomes U+FFFD on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      c = kReplacement;  // a lone surrogate
    }
    append_utf8(out, c);
  }
  return out;
}

// Writes the low byte first, so u"A" becomes the bytes 41 00.
std::string utf16_to_le_bytes(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char16_t unit : s) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::u16string le_bytes_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Pairs bytes low-first, and an odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

Result<std::string> ansi_to_utf8(std::string_view ansi, uint32_t code_page) {
  if (code_page == 65001) {
    if (!is_valid_utf8(ansi)) {
      return make_error(win32::kNoUnicodeTranslation, "text is not valid UTF-8");
    }
    return std::string(ansi);
  }
  return convert(ansi, "UTF-8", iconv_name(code_page), code_page);
}

Result<std::string> utf8_to_ansi(std::string_view utf8, uint32_t code_page) {
  if (code_page == 65001) {
    if (!is_valid_utf8(utf8)) {
      return make_error(win32::kNoUnicodeTranslation, "text is not valid UTF-8");
    }
    return std::string(utf8);
  }
  return convert(utf8, iconv_name(code_page), "UTF-8", code_page);
}

}  // namespace platform::text
