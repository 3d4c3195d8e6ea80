// PowerShell's single-quoted string literals, read as PowerShell's tokenizer reads them: any of
// the five quote characters (' and U+2018 to U+201B) opens and closes a literal, and two quote
// characters in a row inside it stand for one (the second).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace powershell {

// The literal that starts at `at` (after blanks), its value and the position after it; nothing
// when no literal starts there or it is not closed.
struct Literal {
  std::string value;
  size_t end = 0;
};
std::optional<Literal> read_literal(std::string_view script, size_t at);

// The value of the literal that follows the first occurrence of `before` (for example
// "$prefix = " or "-FeatureName "), when the script goes on with exactly `after` right behind it
// (an empty `after`: the line ends there). A literal whose end lets other script text run on is
// refused, so a value can never change what the script does.
std::optional<std::string> literal_between(std::string_view script, std::string_view before,
                                           std::string_view after = {});

}  // namespace powershell
