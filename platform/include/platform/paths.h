// Windows paths as the programs write them, and their mapping to the machine root.
// Pure functions work on text only; to_host/to_windows consult the machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {
class Machine;
}

namespace platform::path {

// Text helpers; both '\' and '/' are separators, results use '\'.
bool is_separator(char c);
// "C:\..." or "C:/..." (a drive letter, a colon and a separator); \\?\ and \\.\ prefixes allowed.
bool is_absolute(std::string_view p);
bool is_unc(std::string_view p);  // \\server\share (not \\?\ or \\.\)
// Strips \\?\ and \\.\, turns '/' into '\', folds repeated separators, upper-cases the drive
// letter and resolves "." and "..". A ".." above the drive root is an Error (code 161 ->
// reported as kInvalidName 123). A relative path stays relative.
Result<std::string> normalize(std::string_view p);
std::optional<char> drive_letter(std::string_view p);  // upper case
// "C:\a\b.txt" -> "C:\a"; "C:\a" -> "C:\"; "C:\" -> "C:\"; "a" -> "".
std::string parent(std::string_view p);
// "C:\a\b.txt" -> "b.txt"; a trailing separator is ignored.
std::string file_name(std::string_view p);
// "b.tar.gz" -> ".gz"; "README" -> ""; ".env" -> "".
std::string extension(std::string_view p);
// "b.tar.gz" -> "b.tar"; ".env" -> ".env".
std::string stem(std::string_view p);
// Joins with exactly one '\'; an absolute `b` wins.
std::string join(std::string_view a, std::string_view b);
// Removes a trailing separator except after a drive root ("C:\").
std::string strip_trailing_separator(std::string_view p);
// Case-insensitive (ASCII and Unicode simple folding of UTF-8) comparison, as Windows compares names.
bool equal_names(std::string_view a, std::string_view b);
// Lower-cases ASCII letters (Windows' invariant case folding for the names used here).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

}  // namespace platform::path

namespace platform {

// Maps an absolute Windows path to its host path under the machine root: C:\a\b ->
// <root>/drives/C/a/b. Each existing component is matched without case and keeps its existing
// spelling; components that do not exist yet keep the spelling given. Relative paths, UNC paths,
// unknown drives and anything that would leave the machine root are refused (123, 3, 15 or 5).
Result<std::filesystem::path> to_host(const Machine& machine, std::string_view windows_path);
Result<std::filesystem::path> to_host(std::string_view windows_path);  // the current machine

// The Windows path of a host path that lies under a drive of the machine root.
Result<std::string> to_windows(const Machine& machine, const std::filesystem::path& host_path);
Result<std::string> to_windows(const std::filesystem::path& host_path);

}  // namespace platform
