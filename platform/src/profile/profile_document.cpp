/*
 * Parses an INI file's bytes into lines, answers lookups of sections and keys, and applies line
 * edits before writing the bytes back. Each line keeps its raw bytes, its decoded text and its own
 * line end, so serialize reproduces untouched lines exactly. The encoding and byte-order mark
 * fixed by parse are reused by every edit.
 */
#include "profile/profile_document.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace platform::profile::detail {
namespace {

constexpr std::string_view kUtf16Mark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::u16string_view kNewLineEnd = u"\r\n";

bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

std::u16string_view trim(std::u16string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Both names are trimmed and turned into UTF-8 so the path layer's Windows name comparison decides
// equality.
bool same_name(std::u16string_view a, std::u16string_view b) {
  return path::equal_names(text::utf16_to_utf8(trim(a)), text::utf16_to_utf8(trim(b)));
}

// Only a leading ';' marks a comment. A header's name runs to the first ']', or to the line's end
// when there is none: "[ Boot ] x" and "[Boot" both give "Boot". A line without '=' is a key with
// no value, named by the whole trimmed line; otherwise it splits at the first '=', so "a=b=c"
// gives name "a" and value "b=c".
LineMeaning interpret_line(std::u16string_view text) {
  const std::u16string_view line = trim(text);
  if (line.empty()) return {};
  if (line.front() == u';') return {.kind = LineKind::Comment, .name = {}, .value = {}};
  if (line.front() == u'[') {
    const std::u16string_view inner = line.substr(1);
    const size_t close = inner.find(u']');
    return {.kind = LineKind::Section,
            .name = std::u16string(trim(inner.substr(0, close))),
            .value = {}};
  }
  const size_t equals = line.find(u'=');
  if (equals == std::u16string_view::npos) {
    return {.kind = LineKind::Key, .name = std::u16string(line), .value = {}};
  }
  return {.kind = LineKind::Key,
          .name = std::u16string(trim(line.substr(0, equals))),
          .value = std::u16string(trim(line.substr(equals + 1)))};
}

Document Document::parse(std::string_view bytes) {
  Document doc;
  std::u16string units;
  // Only the UTF-16 mark switches the encoding; a UTF-8 mark is stored and skipped, and a file
  // with no mark is read as UTF-8.
  if (bytes.starts_with(kUtf16Mark)) {
    doc.encoding_ = Encoding::Utf16Le;
    doc.mark_ = kUtf16Mark;
    units = text::le_bytes_to_utf16(bytes.substr(kUtf16Mark.size()));
  } else if (bytes.starts_with(kUtf8Mark)) {
    doc.mark_ = kUtf8Mark;
    bytes.remove_prefix(kUtf8Mark.size());
  }

  if (doc.encoding_ == Encoding::Utf16Le) {
    std::u16string_view rest = units;
    // A final '\n' ends the last line rather than starting an empty one: "a\r\nb\n" gives "a"
    // ending "\r\n" and "b" ending "\n", while "a\r\nb" leaves "b" with an empty end.
    while (!rest.empty()) {
      const size_t feed = rest.find(u'\n');
      std::u16string_view body = rest.substr(0, feed);
      Line line;
      if (feed != std::u16string_view::npos) {
        const bool crlf = body.ends_with(u'\r');
        if (crlf) body.remove_suffix(1);
        line.end = crlf ? u"\r\n" : u"\n";
      }
      line.text = body;
      line.raw = text::utf16_to_le_bytes(body);
      doc.lines_.push_back(std::move(line));
      rest = feed == std::u16string_view::npos ? std::u16string_view() : rest.substr(feed + 1);
    }
    return doc;
  }

  while (!bytes.empty()) {
    const size_t feed = bytes.find('\n');
    std::string_view body = bytes.substr(0, feed);
    Line line;
    if (feed != std::string_view::npos) {
      const bool crlf = body.ends_with('\r');
      if (crlf) body.remove_suffix(1);
      line.end = crlf ? u"\r\n" : u"\n";
    }
    // The UTF-8 line keeps its bytes as read, so an untouched line is written back byte for byte.
    line.raw = body;
    line.text = text::utf8_to_utf16(body);
    doc.lines_.push_back(std::move(line));
    bytes = feed == std::string_view::npos ? std::string_view() : bytes.substr(feed + 1);
  }
  return doc;
}

std::string Document::encode(std::u16string_view text) const {
  return encoding_ == Encoding::Utf16Le ? text::utf16_to_le_bytes(text)
                                        : text::utf16_to_utf8(text);
}

std::string Document::serialize() const {
  std::string out = mark_;
  for (const Line& line : lines_) {
    out += line.raw;
    out += encode(line.end);
  }
  return out;
}

std::optional<size_t> Document::find_section(std::u16string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const LineMeaning meaning = interpret_line(lines_[i].text);
    if (meaning.kind == LineKind::Section && same_name(meaning.name, name)) return i;
  }
  return std::nullopt;
}

size_t Document::section_end(size_t header) const {
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    if (interpret_line(lines_[i].text).kind == LineKind::Section) return i;
  }
  return lines_.size();
}

std::optional<size_t> Document::find_key(size_t header, std::u16string_view key) const {
  const size_t end = section_end(header);
  for (size_t i = header + 1; i < end; ++i) {
    const LineMeaning meaning = interpret_line(lines_[i].text);
    if (meaning.kind == LineKind::Key && same_name(meaning.name, key)) return i;
  }
  return std::nullopt;
}

// Comments count as content. For a header at 3, a key at 4, a blank at 5, a comment at 6, a blank
// at 7 and the next header at 8, the result is 7, so trailing blanks stay after the new key.
size_t Document::insertion_point(size_t header) const {
  size_t after = header + 1;
  const size_t end = section_end(header);
  for (size_t i = header + 1; i < end; ++i) {
    if (interpret_line(lines_[i].text).kind != LineKind::Blank) after = i + 1;
  }
  return after;
}

void Document::replace_line(size_t index, std::u16string text) {
  lines_[index].raw = encode(text);
  lines_[index].text = std::move(text);
}

void Document::insert_line(size_t index, std::u16string text) {
  // Appending after a last line without a line end first gives it one, or the new line would be
  // written onto it.
  if (index == lines_.size()) ensure_last_line_ended();
  Line line;
  line.raw = encode(text);
  line.text = std::move(text);
  // New lines always end with "\r\n", whatever the file's other lines use.
  line.end = kNewLineEnd;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

void Document::erase_lines(size_t from, size_t to) {
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from),
               lines_.begin() + static_cast<std::ptrdiff_t>(to));
}

void Document::ensure_last_line_ended() {
  if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = kNewLineEnd;
}

}  // namespace platform::profile::detail
