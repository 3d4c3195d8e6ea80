// Windows paths as the programs write them: pure functions on text only. Their mapping to the
// machine root is platform/path_mapping.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::path {

// Text helpers; both '\' and '/' are separators, results use '\'. The helpers that take a path
// apart (parent, file_name, ...) drop a \\?\ or \\.\ prefix and fold repeated separators.
bool is_separator(char c);
// "C:\..." or "C:/..." (a drive letter, a colon and a separator); \\?\ and \\.\ prefixes allowed.
bool is_absolute(std::string_view p);
bool is_unc(std::string_view p);  // \\server\share or \\?\UNC\server\share (not \\?\C:)
// Strips every \\?\ and \\.\ prefix, stacked ones too (so normalizing the result again changes
// nothing), turns '/' into '\', folds repeated separators, upper-cases the drive
// letter, drops the dots and spaces that end a name as Win32 does ("C:\Dots. .\a " is
// "C:\Dots\a"; a name holding a wildcard keeps them; a name of dots and spaces alone, "..." or
// " ", is left with nothing and names the folder it is in, as Windows reads "C:\a\..." as
// "C:\a"), resolves "." and ".." and drops a trailing separator (except in "C:\"). A ".."
// above the drive root (or a UNC share) is an Error (kInvalidName 123). A relative path stays
// relative and keeps the leading ".." it cannot resolve; one that resolves to nothing is ".".
Result<std::string> normalize(std::string_view p);
std::optional<char> drive_letter(std::string_view p);  // upper case
// "C:\a\b.txt" -> "C:\a"; "C:\a" -> "C:\"; "C:\" -> "C:\"; "a" -> "".
std::string parent(std::string_view p);
// "C:\a\b.txt" -> "b.txt"; a trailing separator is ignored.
std::string file_name(std::string_view p);
// "b.tar.gz" -> ".gz"; "README" -> ""; ".env" -> ""; "b." -> ".".
std::string extension(std::string_view p);
// "b.tar.gz" -> "b.tar"; ".env" -> ".env".
std::string stem(std::string_view p);
// Joins with exactly one '\'; a `b` with a drive or a UNC `b` wins, an empty `a` gives `b`,
// and separators leading `b` are dropped (join("C:\a", "\b") is "C:\a\b").
std::string join(std::string_view a, std::string_view b);
// Removes trailing separators except after a drive root ("C:\") or from "\" itself.
std::string strip_trailing_separator(std::string_view p);
// Case-insensitive (ASCII and Unicode simple folding of UTF-8) comparison, as Windows compares names.
bool equal_names(std::string_view a, std::string_view b);
// The key of a name under equal_names, for looking names up in a hash map: two names are
// equal_names exactly when their keys are equal. Each code point is upper-cased as equal_names
// does it, letter by letter (so the Kelvin sign stays apart from K); bytes that are not UTF-8
// are kept as they are behind a byte that UTF-8 never holds.
std::string name_key(std::string_view name);
// Lower-cases ASCII letters (Windows' invariant case folding for the names used here).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace platform::path
