// The installer's own command-line switches: "/Name value" words of the whole command line
// (program path included), split at every '/'.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kntsetup::installer {

class CCmdLineParser {
 public:
  // Copies the command line and parses it.
  explicit CCmdLineParser(std::string_view command_line);

  // Fills `table` from the command line; false when the line yields no token at all.
  bool Parse(std::map<std::string, std::string>& table) const;
  // Empties `value`, then gives the stored value of `name` (exact, case-sensitive match). A
  // switch given without a value is present with an empty value.
  bool GetValue(const std::string& name, std::string& value) const;

 private:
  std::string command_line_;
  std::map<std::string, std::string> switches_;  // ordered by plain byte comparison
};

// Clears `tokens`, then appends each maximal run of characters not in `delimiters`; returns the
// token count. Empty runs give no token.
std::size_t SplitString(std::string_view text, std::string_view delimiters,
                        std::vector<std::string>& tokens);
// Removes spaces and characters below 30 from both ends (30 and 31 stay).
void TrimString(std::string& text);
// Assigns `text` to `target` and trims it.
void AssignToken(std::string& target, std::string_view text);

}  // namespace kntsetup::installer
