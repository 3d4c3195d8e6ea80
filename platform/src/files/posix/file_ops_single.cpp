// DeleteFileW, RemoveDirectoryW, MoveFileExW and CopyFileW.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "files/file_ops_internal.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform::file_ops {
namespace fs = std::filesystem;
using files_detail::Located;

namespace {

// The code depends on the folder: kFileNotFound when the folder exists but the item does not,
// kPathNotFound when the folder itself is missing. For example, C:\a\b.txt without C:\a gives
// kPathNotFound.
Error missing(const Located& item, std::string_view what) {
  return make_error(item.parent_exists ? win32::kFileNotFound : win32::kPathNotFound,
                    fmt::format("{} {}", what, item.windows));
}

// A link whose target is a folder: Windows calls it a folder link and removes it as a folder.
bool is_folder_link(const Located& item) {
  struct stat target {};
  return item.is_link && ::stat(item.host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

// Only the drive letters of the Windows paths are compared; move_file sends a move between
// different letters through a copy and a delete instead of a rename.
bool same_drive(const std::string& a, const std::string& b) {
  return path::drive_letter(a) == path::drive_letter(b);
}

// What MoveFileEx refuses about the target before anything moves.
Status check_move_target(const Located& from, const Located& to, const MoveOptions& options) {
  // A missing target folder is reported first. A target that is the source under another spelling
  // counts as free, so a rename that only changes case passes.
  if (!to.parent_exists) return make_error(win32::kPathNotFound, fmt::format("moving to {}", to.windows));
  const bool same_item = path::equal_names(from.windows, to.windows);
  if (!to.exists || same_item) return {};
  if (!options.replace_existing) {
    return make_error(win32::kAlreadyExists, fmt::format("moving to {}", to.windows));
  }
  // Replacing is refused when either side is a folder or the target is read-only; a writable file
  // target must also pass the delete sharing check, since it is overwritten.
  if (to.is_directory || from.is_directory || to.read_only) {
    return make_error(win32::kAccessDenied, fmt::format("replacing {}", to.windows));
  }
  return detail::check_deletable(to);
}

}  // namespace

Status delete_file(std::string_view path) {
  auto item = files_detail::locate(path);
  if (!item) return item.error();
  if (!item->exists) return missing(*item, "deleting");
  // Folders, read-only files and links to folders are refused with kAccessDenied before the fault
  // and sharing checks run.
  if (item->is_directory || item->read_only || is_folder_link(*item)) {
    return make_error(win32::kAccessDenied, fmt::format("deleting {}", item->windows));
  }
  // Both checks come before unlink, so a refusal leaves the file untouched.
  if (auto fault = detail::check_delete_fault(path); !fault) return fault;
  if (auto busy = detail::check_deletable(*item); !busy) return busy;
  if (::unlink(item->host.c_str()) != 0) return files_detail::host_error(errno, "deleting", item->windows);
  return {};
}

Status remove_directory(std::string_view path) {
  auto item = files_detail::locate(path);
  if (!item) return item.error();
  if (!item->exists) return missing(*item, "removing the folder");
  // A link to a folder is removed by unlinking the link itself; its target and contents stay, and
  // the read-only and current-folder checks do not apply.
  if (is_folder_link(*item)) {
    if (::unlink(item->host.c_str()) != 0) {
      return files_detail::host_error(errno, "removing the link", item->windows);
    }
    return {};
  }
  if (!item->is_directory) {
    return make_error(win32::kDirectory, fmt::format("{} is not a folder", item->windows));
  }
  if (item->read_only) {
    return make_error(win32::kAccessDenied, fmt::format("removing the read-only folder {}", item->windows));
  }
  if (auto fault = detail::check_delete_fault(path); !fault) return fault;
  if (auto current = detail::check_not_current_directory(*item); !current) return current;
  if (::rmdir(item->host.c_str()) != 0) {
    // rmdir may report a non-empty folder as EEXIST or ENOTEMPTY; mapping EEXIST to ENOTEMPTY
    // gives one error for both.
    const int err = (errno == EEXIST) ? ENOTEMPTY : errno;
    return files_detail::host_error(err, "removing the folder", item->windows);
  }
  return {};
}

Status move_file(std::string_view from_path, std::string_view to_path, const MoveOptions& options) {
  // The fault check comes before the write_through branch, so it applies to both ways of moving.
  if (const uint32_t code = file_faults::check(file_faults::Operation::Move, from_path)) {
    return make_error(code, fmt::format("moving {}", from_path));
  }
  if (options.write_through) {
    // This route returns at once and skips every check below.
    return detail::move_file_write_through(from_path, to_path, options.replace_existing);
  }
  auto from = files_detail::locate(from_path);
  if (!from) return from.error();
  auto to = files_detail::locate(to_path);
  if (!to) return to.error();
  if (!from->exists) return missing(*from, "moving");
  if (auto refused = check_move_target(*from, *to, options); !refused) return refused;
  // Moving a folder into its own subtree, e.g. C:\a to C:\a\b, is refused after the target checks
  // and before anything moves.
  if (from->is_directory && files_detail::is_within(to->host.lexically_normal(), from->host.lexically_normal())) {
    return make_error(win32::kAccessDenied, fmt::format("moving {} into itself", from->windows));
  }
  if (!same_drive(from->windows, to->windows)) {
    // Only a file may cross drives, and only with copy_allowed: copy_one_file writes the target,
    // then delete_file removes the source.
    if (from->is_directory || !options.copy_allowed) {
      return make_error(win32::kNotSameDevice, fmt::format("moving {} to another drive", from->windows));
    }
    if (auto copied = detail::copy_one_file(*from, *to); !copied) return copied;
    return delete_file(from->windows);
  }
  if (path::equal_names(from->windows, to->windows)) {
    // A rename that only changes the case of the name: the new spelling is the one asked for.
    to->host = to->host.parent_path() / path::file_name(to->windows);
  }
  // The source must be deletable, and for a folder every regular file in its tree, because the
  // rename takes it away from its old name.
  if (auto busy = detail::check_deletable(*from); !busy) return busy;
  if (from->is_directory) {
    if (auto busy = detail::check_tree_deletable(from->host, from->windows); !busy) return busy;
  }
  if (to->exists) files_detail::clear_read_only(to->host);
  // rename replaces an existing file target in one step.
  if (::rename(from->host.c_str(), to->host.c_str()) != 0) {
    return files_detail::host_error(errno, "moving to", to->windows);
  }
  return {};
}

Status copy_file(std::string_view from_path, std::string_view to_path, bool fail_if_exists) {
  auto from = files_detail::locate(from_path);
  if (!from) return from.error();
  auto to = files_detail::locate(to_path);
  if (!to) return to.error();
  // A single copy has no caller that sweeps for it, so it asks copy_located to sweep the target
  // folder.
  return detail::copy_located(*from, *to, fail_if_exists, detail::Sweep::TargetFolder);
}

// The refusals run in order: missing source, folder or folder-link source, missing target folder,
// existing target under fail_if_exists, then a read-only target.
Status detail::copy_located(const Located& from, const Located& to, bool fail_if_exists,
                            Sweep sweep) {
  if (!from.exists) return missing(from, "copying");
  if (from.is_directory || is_folder_link(from)) {
    return make_error(win32::kAccessDenied, fmt::format("copying the folder {}", from.windows));
  }
  if (!to.parent_exists) return make_error(win32::kPathNotFound, fmt::format("copying to {}", to.windows));
  if (to.exists && fail_if_exists) {
    return make_error(win32::kFileExists, fmt::format("copying to {}", to.windows));
  }
  if (to.read_only) {
    return make_error(win32::kAccessDenied, fmt::format("copying over the read-only {}", to.windows));
  }
  // CopyFile writes the content behind a link it is given as the source.
  Located source = from;
  // For a link source the host path is mapped again through to_host, which follows the link, while
  // windows keeps the name given for messages.
  if (from.is_link) {
    auto host = to_host(from.windows);
    if (!host) return host.error();
    source.host = *host;
  }
  return detail::copy_one_file(source, to, sweep);
}

}  // namespace platform::file_ops
