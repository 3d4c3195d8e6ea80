// Files and folders with Windows semantics: DeleteFileW, RemoveDirectoryW, MoveFileExW (without
// delay-until-reboot, which is pending_renames.h), CopyFileW, and SHFileOperationW copying, moving
// and deleting files, folder trees and wildcard patterns. Paths are Windows paths of the machine;
// failures are Win32 error numbers, or SHFileOperation's own DE_* codes where it has them.
// Files held open by file_share.h refuse deletes, replaces and renames with 32. Symbolic links
// are handled as links: deleted, copied or moved themselves, never followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::file_ops {

// DeleteFileW. Errors: 2, 3, 5 (a folder or a read-only file), 32 (held open).
Status delete_file(std::string_view path);

// RemoveDirectoryW: an empty folder, or a link to a folder (the link goes). Errors: 2, 3,
// 5 (read-only), 145 (not empty), 267 (not a folder), 32 (this process's current folder, which
// Windows keeps open).
Status remove_directory(std::string_view path);

struct MoveOptions {
  bool replace_existing = false;  // MOVEFILE_REPLACE_EXISTING (files only)
  bool copy_allowed = false;      // MOVEFILE_COPY_ALLOWED: a file may go to another drive
};
// MoveFileExW for a file or a folder. Errors: 2, 3, 183 (target exists), 5 (replacing a folder,
// a read-only file, or with a folder), 17 (another drive without copy_allowed, or a folder), 32.
Status move_file(std::string_view from, std::string_view to, const MoveOptions& options = {});

// CopyFileW: contents, the read-only attribute and the last write time. Errors: 2, 3, 5 (a
// folder on either side, a read-only target), 80 (fail_if_exists and the target exists), 32.
Status copy_file(std::string_view from, std::string_view to, bool fail_if_exists);

// SHFileOperationW.
enum class Function : uint32_t { Move = 1, Copy = 2, Delete = 3 };

// FOF_* flags. Confirmations are never asked (every caller of ours passes kFofNoConfirmation
// and kFofNoConfirmMkdir) and nothing goes to a recycle bin, so of the flags only kFofNoErrorUi
// and kFofFilesOnly change what happens.
inline constexpr uint32_t kFofSilent = 0x0004;
inline constexpr uint32_t kFofNoConfirmation = 0x0010;
inline constexpr uint32_t kFofAllowUndo = 0x0040;
inline constexpr uint32_t kFofFilesOnly = 0x0080;  // a wildcard pattern matches files only
inline constexpr uint32_t kFofNoConfirmMkdir = 0x0200;
inline constexpr uint32_t kFofNoErrorUi = 0x0400;

// SHFileOperation's own results (DE_*), beside the Win32 numbers it also returns.
inline constexpr uint32_t kDeSameFile = 0x71;
inline constexpr uint32_t kDeRootDir = 0x74;
inline constexpr uint32_t kDeDestSubtree = 0x76;
inline constexpr uint32_t kDeInvalidFiles = 0x7C;
inline constexpr uint32_t kDeFolderDestIsFile = 0x7E;
inline constexpr uint32_t kDeFileDestIsFolder = 0x80;

struct ShellOperation {
  Function function = Function::Copy;
  // One path; its last component may hold the wildcards * and ?.
  std::string from{};
  // Copy and move: the destination. An existing folder, and any destination of a wildcard
  // pattern, means "into it" (created with its parents when missing); otherwise the source is
  // copied or moved under that name. Folders go with their contents and merge into a folder of
  // the same name; files in the way are replaced, read-only ones too.
  std::string to{};
  uint32_t flags = 0;
};

// Runs the operation item by item. Without kFofNoErrorUi an item that fails shows the shell's
// error box (dialogs.h; caption "Error Copying File or Folder" and the like, buttons Cancel, Try
// Again and Continue): Try Again repeats the item, Continue skips it (the result is then the
// first skipped item's error) and Cancel stops with 1223 (ERROR_CANCELLED). With kFofNoErrorUi
// the first failing item stops the operation with its error. Items done before a failure stay
// done. A source that does not exist, or a pattern matching nothing, is 2; a relative or empty
// path is kDeInvalidFiles.
Status shell_operation(const ShellOperation& operation);

}  // namespace platform::file_ops
