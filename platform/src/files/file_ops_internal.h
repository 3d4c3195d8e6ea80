// Shared by the file operations: the checks Windows makes before it touches a file, the copy of
// one file, and the item-by-item walks of SHFileOperation over folder trees.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_locate.h"
#include "platform/file_writer.h"
#include "platform/result.h"

namespace platform::file_ops::detail {

// Fails with 32 when a file that is open (file.h) refuses delete access.
Status check_deletable(const files_detail::Located& item);
// Fails with 32 when any file below the folder refuses delete access (a folder cannot be renamed
// or moved while a file in it is open without delete sharing). Links are not followed.
Status check_tree_deletable(const std::filesystem::path& host_folder, const std::string& folder);
// The error a test's fault hook chose for deleting this one file or emptied folder, or success.
Status check_delete_fault(std::string_view path);
// Fails with 32 when the folder is this process's current folder.
Status check_not_current_directory(const files_detail::Located& folder);
// The names in a host folder, sorted as NTFS lists them.
std::vector<std::string> child_names(const std::filesystem::path& host_folder);

// Removes from a folder the temporary files that copies to `targets` (names in that folder) left
// when their writers no longer run: regular files of the exact names a copy gives, nothing else.
void sweep_copy_leftovers(std::string_view folder, const std::vector<std::string>& targets);

// Whether a copy sweeps its target's leftovers first, or its caller did that for the folder.
enum class Sweep { TargetFolder, Done };

// Copies a regular file's bytes, permissions and last write time over `to` (created when
// missing); `to` must not be a folder. Share modes and the fault hook are checked first. The
// bytes go to a temporary file beside `to` that then takes its name.
Status copy_one_file(const files_detail::Located& from, const files_detail::Located& to,
                     Sweep sweep = Sweep::TargetFolder);

// CopyFileW between two located paths: its refusals (a missing source, a folder on either side, a
// missing target folder, an existing target with fail_if_exists, a read-only target), then
// copy_one_file. A link as the source gives the content behind it.
Status copy_located(const files_detail::Located& from, const files_detail::Located& to,
                    bool fail_if_exists, Sweep sweep);

// The targets of a batch of writes into one folder: the folder is listed once (the listing of
// file_writer's WriteFolder) and each name is looked up by its key in that listing, which is
// listed again only when another run has changed the folder since. So a copy of the thousandth
// file into a folder costs what the first one did.
class FolderTargets {
 public:
  // 3 when the folder is missing, 267 when the path is not a folder.
  static Result<FolderTargets> open(std::string_view folder);
  FolderTargets(FolderTargets&&) noexcept;
  FolderTargets& operator=(FolderTargets&&) noexcept;
  ~FolderTargets();

  // What locate() gives for <folder>\<name>, without a listing of its own. 123 for a name that
  // is not one plain name Windows can hold.
  Result<files_detail::Located> locate(std::string_view name);
  // A write of these into the folder under `target`'s name has ended, so the folder's change is
  // theirs; what now stands under the name is remembered.
  void written(const files_detail::Located& target);

 private:
  explicit FolderTargets(std::unique_ptr<file_writer::WriteFolder::State> state);
  std::unique_ptr<file_writer::WriteFolder::State> state_;
};

// MoveFileEx with MOVEFILE_WRITE_THROUGH (move_file with write_through set).
Status move_file_write_through(std::string_view from, std::string_view to, bool replace);

// One item of a walk failed: try it again, skip it, or stop the walk.
enum class OnError { Retry, Skip, Stop };

class Walk {
 public:
  using Handler = std::function<OnError(const std::string& path, const Error& error)>;
  explicit Walk(Handler handler) : handler_(std::move(handler)) {}

  // Deletes a file, a link or a folder with its contents.
  Status remove(const std::string& path);
  // Copies a file, a link or a folder tree to `to` (a folder merges into an existing one).
  Status copy(const std::string& from, const std::string& to);
  // Moves likewise: a rename where it can, item by item where folders merge.
  Status move(const std::string& from, const std::string& to);
  // Copies or moves an item to `name` in a folder whose names were listed once for a batch.
  Status copy_into(const std::string& from, FolderTargets& into, const std::string& name);
  Status move_into(const std::string& from, FolderTargets& into, const std::string& name);

  // The first error that the handler chose to skip.
  const std::optional<Error>& skipped() const { return skipped_; }

 private:
  // Runs one item's action until it succeeds or the handler lets it go. A skipped item is
  // success for the walk; a stopped one is its error.
  Status attempt(const std::string& path, const std::function<Status()>& action);
  Status copy(const std::string& from, const std::string& to, Sweep sweep);
  // Where a move goes: looked up again before each attempt.
  using Target = std::function<Result<files_detail::Located>()>;
  Status move_to(const std::string& from, const Target& target, FolderTargets* into);
  Status move_item(const files_detail::Located& source, const files_detail::Located& target);
  Status remove_folder(const files_detail::Located& folder);
  Status copy_folder(const files_detail::Located& from, const files_detail::Located& target);
  Status merge_folder(const files_detail::Located& from, const std::string& to);

  Handler handler_;
  std::optional<Error> skipped_;
  size_t skips_ = 0;
};

}  // namespace platform::file_ops::detail
