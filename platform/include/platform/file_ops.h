// The free file functions; an open file is file.h, the atomic writer file_writer.h.
// Files and folders with Windows semantics: DeleteFileW, RemoveDirectoryW, MoveFileExW (without
// delay-until-reboot, which is pending_renames.h), CopyFileW, and SHFileOperationW copying, moving
// and deleting files, folder trees and wildcard patterns; and the plain functions the download
// engine and the product use on their own files: existence, what a path names and where it
// resolves to, folders, whole-file reads, removal and volume facts. Paths are Windows paths of the
// machine; failures are Win32 error numbers, or SHFileOperation's own DE_* codes where it has them.
// Files held open with a share mode (file.h) refuse deletes, replaces and renames with 32.
// Symbolic links are handled as links: deleted, copied or moved themselves, never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  bool write_through = false;     // MOVEFILE_WRITE_THROUGH: see below
};
// MoveFileExW for a file or a folder. Errors: 2, 3, 183 (target exists), 5 (replacing a folder,
// a read-only file, or with a folder), 17 (another drive without copy_allowed, or a folder), 32.
// With write_through (the download engine's renames of its own files, on one drive) it returns
// when the rename has reached the disk; an existing target without replace_existing then fails
// with 80 and is left alone, and with replace_existing a target that is in use fails with 32:
// another writer holds it as a part file (file.h's writer lock), or it is open without delete
// sharing. Failures are then the host's errors mapped to Win32, as remove_file's are.
Status move_file(std::string_view from, std::string_view to, const MoveOptions& options = {});

// CopyFileW: contents, the read-only attribute and the last write time. Errors: 2, 3, 5 (a
// folder on either side, a read-only target), 80 (fail_if_exists and the target exists), 32.
Status copy_file(std::string_view from, std::string_view to, bool fail_if_exists);

namespace detail {
class FolderTargets;
}  // namespace detail

// CopyFileW for a batch of files copied into one folder (a tree copied file by file): the folder
// is listed once and the temporary files that killed copies to the batch's names left in it are
// swept once, so each copy costs the same however many files the folder holds. A name another
// run makes in the folder meanwhile is still found (the folder is listed again when it changed).
class FolderCopy {
 public:
  // `names`: the files the batch will copy in. Errors: 3 (no such folder), 267 (not a folder).
  static Result<FolderCopy> open(std::string_view folder, const std::vector<std::string>& names);
  FolderCopy(FolderCopy&&) noexcept;
  FolderCopy& operator=(FolderCopy&&) noexcept;
  ~FolderCopy();

  // copy_file(from, <folder>\<name>, fail_if_exists), with its errors; 123 for a name that is
  // not one plain name Windows can hold.
  Status copy_file(std::string_view from, std::string_view name, bool fail_if_exists);
  // The folder <folder>\<name>, made when missing (CreateDirectoryW), as its path: a folder the
  // batch then fills needs no lookup in this one. Errors: 183 (a file of that name), 123.
  Result<std::string> make_folder(std::string_view name);

 private:
  explicit FolderCopy(std::unique_ptr<detail::FolderTargets> targets);
  std::unique_ptr<detail::FolderTargets> targets_;
};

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

// The whole content of a file (opened as open_for_read opens it).
Result<std::string> read_file(std::string_view path);

// Whether something exists under the path (a link counts, whatever it points to).
Result<bool> exists(std::string_view path);

// What a path names. With `links` Follow a link answers for its target (a dangling one is
// Missing); with Keep a link is itself (Link).
enum class EntryKind { Missing, File, Directory, Link, Other };
enum class Links { Follow, Keep };
Result<EntryKind> entry_kind(std::string_view path, Links links);

// The path as the machine resolves it: every link on the way followed, "." and ".." applied, the
// existing spelling of each component, a missing tail kept as written (weakly canonical). Fails
// when the resolved place lies outside the machine.
Result<std::string> resolved_path(std::string_view path);

// Whether `inner` is `outer` or lies below it, component by component without case: the check
// that an entry stays inside a folder, made on two resolved_path results.
bool is_within(std::string_view inner, std::string_view outer);

// How often create_directories makes its chain of folders again when one of them went away
// between two of its steps.
inline constexpr int kFolderChainAttempts = 5;

// Creates the folder and every missing parent, one at a time from the deepest that stands; an
// existing folder is success. A folder of the chain that another run removes (as empty) between
// its making and the making of the next one down makes the whole chain again, at most
// kFolderChainAttempts times in all; after that the answer is 3.
Status create_directories(std::string_view path);

// Marks a folder hidden. Linux hides names that begin with a dot, which the engine's cache
// folder does; any other name is refused with 50 (not supported), so a caller can warn.
Status mark_hidden(std::string_view path);

// Bytes the file occupies on its volume (not its length): a preallocated file counts fully.
Result<uint64_t> allocation_size(std::string_view path);

// The file-system name of the volume that holds the path, as Windows names it ("NTFS",
// "FAT32", "exFAT"). A host FAT or exFAT file system answers for itself; otherwise the machine's
// volume settings for the path's drive decide ("NTFS" unless machine.json says otherwise).
Result<std::string> file_system_name(std::string_view path);

// Deletes a file without DeleteFileW's checks (no share mode or read-only refusal): the engine's
// own files. 2 when it does not exist.
Status remove_file(std::string_view path);

// Removes a folder only when it is empty (145 when it is not, 2 when it does not exist), without
// RemoveDirectoryW's checks.
Status remove_empty_directory(std::string_view path);

}  // namespace platform::file_ops
