/*
 * Reads single-quoted literals out of UTF-8 script text byte by byte. quote_at returns the byte
 * length of whichever quote spelling starts at a position, so the multibyte quotes are stepped
 * over whole. read_literal finds where a literal ends, and literal_between checks what the script
 * does right after it.
 */
#include "literals.h"

namespace powershell {
namespace {

constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

size_t quote_at(std::string_view text, size_t at) {
  for (std::string_view quote : kQuotes) {
    if (text.substr(at).starts_with(quote)) return quote.size();
  }
  return 0;
}

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// Only spaces and tabs may stand between the position and the line break; the end of the text also
// counts as a line end.
bool ends_line(std::string_view text, size_t at) {
  at = skip_blanks(text, at);
  return at >= text.size() || text[at] == '\r' || text[at] == '\n';
}

}  // namespace

std::optional<Literal> read_literal(std::string_view script, size_t at) {
  at = skip_blanks(script, at);
  const size_t open = quote_at(script, at);
  if (open == 0) return std::nullopt;
  Literal literal;
  for (size_t i = at + open; i < script.size();) {
    const size_t quote = quote_at(script, i);
    if (quote == 0) {
      literal.value += script[i++];
      continue;
    }
    // A quote followed directly by another quote is an escaped pair, and only the second one's
    // bytes enter the value, so 'it''s' reads as it's. A quote followed by anything else closes
    // the literal, and end points just past it.
    const size_t next = quote_at(script, i + quote);
    if (next == 0) {
      literal.end = i + quote;
      return literal;
    }
    literal.value.append(script.substr(i + quote, next));
    i += quote + next;
  }
  return std::nullopt;
}

std::optional<std::string> literal_between(std::string_view script, std::string_view before,
                                           std::string_view after) {
  const size_t found = script.find(before);
  if (found == std::string_view::npos) return std::nullopt;
  auto literal = read_literal(script, found + before.size());
  if (!literal) return std::nullopt;
  const bool continues = after.empty() ? ends_line(script, literal->end)
                                       : script.substr(literal->end).starts_with(after);
  if (!continues) return std::nullopt;
  return literal->value;
}

}  // namespace powershell
