// The in-memory form of an INI file for the private-profile functions: the file's lines with
// their original bytes, so that a write re-encodes only the lines it changes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile::detail {

enum class LineKind { Blank, Comment, Section, Key };

// What one line says: a section header with its name, or a key with its value (no value when
// the line has no '=').
struct LineMeaning {
  LineKind kind = LineKind::Blank;
  std::u16string name;
  std::optional<std::u16string> value;
};

LineMeaning interpret_line(std::u16string_view text);

class Document {
 public:
  // An empty UTF-8 document, for a file that does not exist yet.
  Document() = default;
  static Document parse(std::string_view bytes);
  std::string serialize() const;

  size_t line_count() const { return lines_.size(); }
  const std::u16string& text(size_t index) const { return lines_[index].text; }

  // Index of the first header of the section, if any.
  std::optional<size_t> find_section(std::u16string_view name) const;
  // Index of the line after the section's last line (the next header, or the end).
  size_t section_end(size_t header) const;
  // Index of the first key line of the section that names the key.
  std::optional<size_t> find_key(size_t header, std::u16string_view key) const;
  // Where a new key of the section goes: after its last non-blank line.
  size_t insertion_point(size_t header) const;

  void replace_line(size_t index, std::u16string text);
  void insert_line(size_t index, std::u16string text);
  void erase_lines(size_t from, size_t to);

 private:
  enum class Encoding { Utf8, Utf16Le };
  struct Line {
    std::string raw;       // the line's bytes in the file's encoding, without its line end
    std::u16string text;   // the line decoded
    std::u16string end;    // u"\r\n", u"\n", or empty for a last line without one
  };

  std::string encode(std::u16string_view text) const;
  void ensure_last_line_ended();

  Encoding encoding_ = Encoding::Utf8;
  std::string mark_;  // the byte-order mark the file starts with, kept as it was
  std::vector<Line> lines_;
};

// Names compare as Windows compares them: without case, blanks around them ignored.
bool same_name(std::u16string_view a, std::u16string_view b);

}  // namespace platform::profile::detail
