// FindFirstFileW and FindNextFileW: the entries of one folder whose names match the last
// component of a pattern ("C:\App\*.dll", "C:\App\*.*", "C:\App\readme.txt").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::find_files {

// FILE_ATTRIBUTE_* bits as the entries report them.
inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

struct Entry {
  std::string name{};  // as the folder spells it; "." and ".." for the folder and its parent
  std::string path{};  // the pattern's folder joined with the name
  uint32_t attributes = kAttributeNormal;
  uint64_t size = 0;  // 0 for folders and links
  bool is_directory() const { return (attributes & kAttributeDirectory) != 0; }
  // A symbolic link (a reparse point). Its target is never looked at: code that walks a tree
  // deletes or copies the link itself instead of descending into it.
  bool is_link() const { return (attributes & kAttributeReparsePoint) != 0; }
};

// Whether a name component holds the wildcards '*' or '?'.
bool has_wildcards(std::string_view component);

// The wildcard match of one name, without case (ASCII letters): '*' any run of characters, '?'
// one character. As on Windows, "*.*" matches every name, also one without a dot, and "*." a
// name without an extension.
bool matches(std::string_view pattern, std::string_view name);

// The matching entries in the order an NTFS folder lists them (names compared upper-cased), with
// "." and ".." first when the pattern matches them and the folder is not a drive's root. A
// pattern without wildcards finds its one name without case. A name that Windows cannot hold
// (path::windows_can_hold_name), which only the host side can put in a folder, is never listed,
// so every entry's path names that entry. Errors: 3 when the folder does not exist, 2 when
// nothing matches, as FindFirstFileW reports them.
Result<std::vector<Entry>> find(std::string_view pattern);

// The names of the entries that are files (neither folders nor links): what a copy of a listed
// folder copies file by file (file_ops::FolderCopy).
std::vector<std::string> file_names(const std::vector<Entry>& entries);

}  // namespace platform::find_files
