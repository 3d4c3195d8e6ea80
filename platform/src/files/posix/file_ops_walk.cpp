// SHFileOperation's item-by-item walks: each file, link and folder is one item, and a failing item
// goes to the handler, which retries it, skips it or stops the walk.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "files/file_ops_internal.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace platform::file_ops::detail {
namespace fs = std::filesystem;
using files_detail::Located;

namespace {

Error not_found(const std::string& path) {
  return make_error(win32::kFileNotFound, fmt::format("{} does not exist", path));
}

// An existing folder (EEXIST) is accepted, so a retried attempt succeeds. The mode is then set to
// the model's permission bits (st_mode & 07777), overriding the umask that applied to 0777; a
// failed stat or chmod leaves the mode as it was made.
Status make_folder_like(const Located& model, const Located& folder) {
  if (::mkdir(folder.host.c_str(), 0777) != 0 && errno != EEXIST) {
    return files_detail::host_error(errno, "creating the folder", folder.windows);
  }
  struct stat info {};
  if (::stat(model.host.c_str(), &info) == 0) ::chmod(folder.host.c_str(), info.st_mode & 07777);
  return {};
}

// The link itself is copied, not what it points to: its text is read and a new link with the same
// text is made, so a relative link keeps its relative text. An existing file target is unlinked
// first, because create_symlink will not replace a name.
Status copy_link(const Located& from, const Located& target) {
  if (target.is_directory) {
    return make_error(kDeFileDestIsFolder, fmt::format("{} is a folder", target.windows));
  }
  std::error_code ec;
  const fs::path points_to = fs::read_symlink(from.host, ec);
  if (ec) return files_detail::host_error(ec.value(), "reading the link", from.windows);
  if (target.exists && ::unlink(target.host.c_str()) != 0) {
    return files_detail::host_error(errno, "replacing", target.windows);
  }
  fs::create_symlink(points_to, target.host, ec);
  if (ec) return files_detail::host_error(ec.value(), "copying the link to", target.windows);
  return {};
}

// One file or link of a copy to a located target.
Status copy_item(const Located& source, const Located& target, Sweep sweep) {
  // Links are handled first, so a link source gets copy_link's own folder check.
  if (source.is_link) return copy_link(source, target);
  if (target.is_directory) {
    return make_error(kDeFileDestIsFolder, fmt::format("{} is a folder", target.windows));
  }
  return copy_one_file(source, target, sweep);
}

Status unlink_item(const Located& item) {
  if (::unlink(item.host.c_str()) != 0) return files_detail::host_error(errno, "deleting", item.windows);
  return {};
}

}  // namespace

// Runs the action until it succeeds or the handler decides. With no handler, every failure stops.
// Retry repeats the whole action, which is why actions locate their targets inside themselves.
// Skip counts the skip, keeps only the first skipped error and reports success, so the walk goes
// on.
Status Walk::attempt(const std::string& path, const std::function<Status()>& action) {
  for (;;) {
    Status done = action();
    if (done) return done;
    const OnError choice = handler_ ? handler_(path, done.error()) : OnError::Stop;
    if (choice == OnError::Retry) continue;
    if (choice == OnError::Skip) {
      ++skips_;
      if (!skipped_) skipped_ = done.error();
      return {};
    }
    return done;
  }
}

// A missing item counts as removed, so a retry or a duplicate source is not an error.
Status Walk::remove(const std::string& path) {
  auto item = files_detail::locate(path);
  if (!item) return item.error();
  if (!item->exists) return {};
  if (item->is_directory) return remove_folder(*item);
  // A link is unlinked without the sharing check or clearing read-only, because those would act on
  // what it points to.
  if (item->is_link) {
    return attempt(path, [&]() -> Status {
      if (auto fault = check_delete_fault(path); !fault) return fault;
      return unlink_item(*item);
    });
  }
  return attempt(path, [&]() -> Status {
    if (auto fault = check_delete_fault(path); !fault) return fault;
    if (auto busy = check_deletable(*item); !busy) return busy;
    // Read-only is cleared so the walk removes read-only files.
    files_detail::clear_read_only(item->host);
    return unlink_item(*item);
  });
}

Status Walk::remove_folder(const Located& folder) {
  const size_t skips_before = skips_;
  // Children are removed first, in child_names order (case-insensitive), and each gets its own
  // attempt.
  for (const std::string& name : child_names(folder.host)) {
    if (auto removed = remove(path::join(folder.windows, name)); !removed) return removed;
  }
  // A folder that keeps a skipped item is left quietly, as the shell does.
  if (skips_ != skips_before) return {};
  return attempt(folder.windows, [&]() -> Status {
    if (auto fault = check_delete_fault(folder.windows); !fault) return fault;
    if (auto current = check_not_current_directory(folder); !current) return current;
    files_detail::clear_read_only(folder.host);
    if (::rmdir(folder.host.c_str()) != 0) {
      // EEXIST is mapped to ENOTEMPTY here as well, so a non-empty folder gives one error.
      return files_detail::host_error(errno == EEXIST ? ENOTEMPTY : errno, "removing the folder",
                                      folder.windows);
    }
    return {};
  });
}

// A single copy sweeps the target folder itself.
Status Walk::copy(const std::string& from, const std::string& to) {
  return copy(from, to, Sweep::TargetFolder);
}

Status Walk::copy(const std::string& from, const std::string& to, Sweep sweep) {
  auto source = files_detail::locate(from);
  if (!source) return source.error();
  if (!source->exists) return not_found(from);
  // A folder is not wrapped in attempt: copy_folder attempts the folder's creation and each item
  // separately.
  if (source->is_directory) {
    auto target = files_detail::locate(to);
    if (!target) return target.error();
    return copy_folder(*source, *target);
  }
  return attempt(from, [&]() -> Status {
    // Locating inside the action means a retry sees the target as it is at that moment.
    auto target = files_detail::locate(to);
    if (!target) return target.error();
    return copy_item(*source, *target, sweep);
  });
}

Status Walk::copy_into(const std::string& from, FolderTargets& into, const std::string& name) {
  auto source = files_detail::locate(from);
  if (!source) return source.error();
  if (!source->exists) return not_found(from);
  if (source->is_directory) {
    auto target = into.locate(name);
    if (!target) return target.error();
    Status copied = copy_folder(*source, *target);
    // A new folder is recorded even if its copy failed partway, since it may have been created
    // before the failure.
    if (!target->exists) into.written(*target);
    return copied;
  }
  return attempt(from, [&]() -> Status {
    auto target = into.locate(name);
    if (!target) return target.error();
    // Sweep::Done because the caller has swept this folder once for all its names.
    Status copied = copy_item(*source, *target, Sweep::Done);
    if (copied) into.written(*target);
    return copied;
  });
}

Status Walk::copy_folder(const Located& from, const Located& target) {
  if (target.exists && !target.is_directory) {
    return make_error(kDeFolderDestIsFile, fmt::format("{} is a file", target.windows));
  }
  // Names are listed before the target is made, and the same list drives both the sweep and the
  // copies.
  const std::vector<std::string> names = child_names(from.host);
  if (!target.exists) {
    if (auto made = attempt(target.windows, [&] { return make_folder_like(from, target); }); !made) {
      return made;
    }
  } else {
    sweep_copy_leftovers(target.windows, names);  // once for all the files copied into it
  }
  // Opened after the target exists, so it lists the folder that the copies go into.
  auto into = FolderTargets::open(target.windows);
  if (!into) return into.error();
  for (const std::string& name : names) {
    if (auto copied = copy_into(path::join(from.windows, name), *into, name); !copied) return copied;
  }
  return {};
}

Status Walk::move(const std::string& from, const std::string& to) {
  return move_to(from, [&] { return files_detail::locate(to); }, nullptr);
}

Status Walk::move_into(const std::string& from, FolderTargets& into, const std::string& name) {
  return move_to(from, [&] { return into.locate(name); }, &into);
}

// The target is located once to pick the case: folder onto folder merges, folder onto file and
// file onto folder fail without a retry. The attempt then locates it again through target() so a
// retry sees the current state. into is null for a move to a name of its own.
Status Walk::move_to(const std::string& from, const Target& target, FolderTargets* into) {
  auto source = files_detail::locate(from);
  if (!source) return source.error();
  auto first = target();
  if (!first) return first.error();
  if (!source->exists) return not_found(from);
  if (source->is_directory && first->is_directory) return merge_folder(*source, first->windows);
  if (source->is_directory && first->exists) {
    return make_error(kDeFolderDestIsFile, fmt::format("{} is a file", first->windows));
  }
  if (first->is_directory) {
    return make_error(kDeFileDestIsFolder, fmt::format("{} is a folder", first->windows));
  }
  return attempt(from, [&]() -> Status {
    auto now = target();
    if (!now) return now.error();
    Status moved = move_item(*source, *now);
    if (moved && into) into->written(*now);
    return moved;
  });
}

// One item's move to a located target: a rename, or a copy and a removal across file systems.
Status Walk::move_item(const Located& source, const Located& target) {
  // Source and target are checked before the rename, so a busy file blocks the move with nothing
  // changed.
  if (auto busy = check_deletable(source); !busy) return busy;
  if (source.is_directory) {
    if (auto busy = check_tree_deletable(source.host, source.windows); !busy) return busy;
  }
  if (auto busy = check_deletable(target); !busy) return busy;
  if (target.exists) files_detail::clear_read_only(target.host);
  if (::rename(source.host.c_str(), target.host.c_str()) == 0) return {};
  // Only a move across file systems (EXDEV) falls back to copy then remove, both through this
  // walk, so their items also reach the handler.
  if (errno != EXDEV) return files_detail::host_error(errno, "moving to", target.windows);
  if (auto copied = copy(source.windows, target.windows); !copied) return copied;
  return remove(source.windows);
}

// Each child moves into the existing folder. The source folder is removed only when nothing was
// skipped, and, unlike remove_folder, without a fault check or clearing read-only.
Status Walk::merge_folder(const Located& from, const std::string& to) {
  const size_t skips_before = skips_;
  auto into = FolderTargets::open(to);
  if (!into) return into.error();
  for (const std::string& name : child_names(from.host)) {
    if (auto moved = move_into(path::join(from.windows, name), *into, name); !moved) return moved;
  }
  if (skips_ != skips_before) return {};
  return attempt(from.windows, [&]() -> Status {
    if (auto current = check_not_current_directory(from); !current) return current;
    if (::rmdir(from.host.c_str()) != 0) {
      return files_detail::host_error(errno, "removing the folder", from.windows);
    }
    return {};
  });
}

}  // namespace platform::file_ops::detail
