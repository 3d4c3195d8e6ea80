/*
 * Parses a command line of slash-led switches into a name-to-value map, which the constructor
 * fills once and GetValue reads. Each segment between slashes is one switch. Its name runs up to
 * the first space, and its value is the rest, trimmed of spaces and low control bytes, with one
 * pair of surrounding quotes removed. A later switch with the same name replaces an earlier one.
 */
#include "cmdlineparser.h"

namespace kntsetup::installer {
namespace {

// The unsigned cast keeps UTF-8 bytes of 0x80 and above from counting as trimmable.
bool is_trimmed(char c) { return c == ' ' || static_cast<unsigned char>(c) < 30; }

}  // namespace

CCmdLineParser::CCmdLineParser(std::string_view command_line) : command_line_(command_line) {
  Parse(switches_);
}

// Example: "/dir \"C:\\A\" /quiet" gives the tokens "dir \"C:\\A\" " and "quiet", which become
// dir=C:\A and quiet with an empty value. An empty or all-slash line yields no tokens and returns
// false, leaving the table untouched.
bool CCmdLineParser::Parse(std::map<std::string, std::string>& table) const {
  std::vector<std::string> tokens;
  if (SplitString(command_line_, "/", tokens) == 0) return false;
  for (const std::string& token : tokens) {
    // The name runs to the first space and is not trimmed; the value is the rest, trimmed.
    const std::size_t space = token.find(' ');
    const std::string name = token.substr(0, space);
    std::string value;
    if (space != std::string::npos) AssignToken(value, std::string_view(token).substr(space));
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    table[name] = std::move(value);
  }
  return true;
}

bool CCmdLineParser::GetValue(const std::string& name, std::string& value) const {
  // The value is cleared first, so a missing name leaves it empty as well as returning false.
  value.clear();
  auto it = switches_.find(name);
  if (it == switches_.end()) return false;
  value = it->second;
  return true;
}

// Runs of delimiters are skipped as one, so no token is ever empty. For example, "//a/" yields
// just "a".
std::size_t SplitString(std::string_view text, std::string_view delimiters,
                        std::vector<std::string>& tokens) {
  tokens.clear();
  std::size_t start = text.find_first_not_of(delimiters);
  while (start != std::string_view::npos) {
    const std::size_t end = text.find_first_of(delimiters, start);
    tokens.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
  return tokens.size();
}

void TrimString(std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_trimmed(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && is_trimmed(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

void AssignToken(std::string& target, std::string_view text) {
  target.assign(text);
  TrimString(target);
}

}  // namespace kntsetup::installer
