// Shared by the file facilities (find_files, file, file_ops, pending renames): where a
// Windows path lies on the host without following its last component, what is there, and the
// Win32 error of a failed host call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::files_detail {

struct Located {
  std::string windows;             // the path, normalised ("C:\a\b")
  std::filesystem::path host;      // its host path; a link in the last component is not followed
  bool parent_exists = false;      // the folder that would hold it is there
  bool exists = false;             // a file, a folder or a link is there
  bool is_directory = false;       // a real folder (a link to a folder is a link)
  bool is_link = false;
  bool read_only = false;          // no write permission bit: FILE_ATTRIBUTE_READONLY
};

// Maps an absolute Windows path: its folder through to_host (links followed, never out of the
// machine), its last component matched without case and left unfollowed, so that a link is
// handled as the link itself. Refused paths fail as to_host fails them.
Result<Located> locate(std::string_view windows_path);

// What is at `host`, the host path already found for the normalised Windows path `windows` (a
// name of a folder listed once, file_writer's WriteFolder): locate's answer without a lookup.
Result<Located> locate_at(std::string windows, std::filesystem::path host);

// A Win32 error for a failed host call: "<what> <path>: <system message>".
Error host_error(int err, std::string_view what, std::string_view windows_path);

// "C:\" (a normalised path that is a drive's root).
bool is_drive_root(std::string_view normal);

// Gives a read-only file its write permission back (what FILE_ATTRIBUTE_NORMAL does before a
// delete or an overwrite). Root ignores permissions, so the bits are checked, never errors.
void clear_read_only(const std::filesystem::path& host);

// Whether `inner` is `outer` or lies below it (both lexically normal host paths).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace platform::files_detail
