// SHFileOperationW: the sources a path or pattern names, where each one goes, the checks the shell
// makes first, and its error box.
#include <sys/stat.h>

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "files/file_ops_internal.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace platform::file_ops {
namespace fs = std::filesystem;
using detail::OnError;
using files_detail::Located;

namespace {

// Used for an empty From or To, one that path::normalize rejects, one that is not absolute, and a
// From with wildcards in its folder part; the message shows the path as given, so an empty one
// shows as nothing.
Error invalid(std::string_view path) {
  return make_error(kDeInvalidFiles, fmt::format("{} is not a valid path", path));
}

// The return after the switch covers a Function value outside the three cases; the verb feeds both
// the error box text and the cancellation message of shell_operation.
const char* verb_of(Function function) {
  switch (function) {
    case Function::Move: return "move";
    case Function::Copy: return "copy";
    case Function::Delete: return "delete";
  }
  return "change";
}

const char* caption_of(Function function) {
  switch (function) {
    case Function::Move: return "Error Moving File or Folder";
    case Function::Copy: return "Error Copying File or Folder";
    case Function::Delete: return "Error Deleting File or Folder";
  }
  return "Error";
}

// The shell's error box for one item: Try Again, Continue (skip) or Cancel.
detail::Walk::Handler error_box(Function function, bool* cancelled) {
  // Try Again maps to Retry and Continue to Skip; any other answer, Cancel included, sets
  // *cancelled before stopping, which is how shell_operation tells a user's cancel from a plain
  // failure. The flag is a local of shell_operation that lives as long as the Walk holding this
  // handler.
  return [function, cancelled](const std::string& path, const Error& error) {
    const std::string text = fmt::format("Cannot {} {}: {}", verb_of(function),
                                         path::file_name(path), win32::message(error.code));
    const int answer = dialogs::message_box(
        text, caption_of(function), dialogs::kMbCancelTryContinue | dialogs::kMbIconError);
    if (answer == dialogs::kIdTryAgain) return OnError::Retry;
    if (answer == dialogs::kIdContinue) return OnError::Skip;
    *cancelled = true;
    return OnError::Stop;
  };
}

// The items a source names: the one path, or every match of its wildcard pattern.
Result<std::vector<Located>> sources_of(const std::string& from, uint32_t flags) {
  std::vector<Located> items;
  // Only the last component is tested for wildcards, because shell_operation has already refused a
  // pattern in the folder part.
  if (!find_files::has_wildcards(path::file_name(from))) {
    auto item = files_detail::locate(from);
    if (!item) return item.error();
    // A plain path must exist; a pattern that matches nothing gets the same kFileNotFound code
    // further down, with another message.
    if (!item->exists) return make_error(win32::kFileNotFound, fmt::format("{} does not exist", from));
    items.push_back(std::move(*item));
    return items;
  }
  auto found = find_files::find(from);
  if (!found) return found.error();
  for (const find_files::Entry& entry : *found) {
    // Skipping these keeps a pattern such as * from yielding the folder itself or its parent as a
    // source.
    if (entry.name == "." || entry.name == "..") continue;
    // kFofFilesOnly drops folders only among wildcard matches; a plain path naming a folder is
    // kept above.
    if ((flags & kFofFilesOnly) && entry.is_directory()) continue;
    auto item = files_detail::locate(entry.path);
    // One match that cannot be located fails the whole list; no partial set is returned.
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  // The list can be empty even when find matched, e.g. when every match was a folder under
  // kFofFilesOnly.
  if (items.empty()) return make_error(win32::kFileNotFound, fmt::format("nothing matches {}", from));
  return items;
}

// stat follows links, so a destination that is a link to a folder counts as a folder to put
// sources into.
bool is_folder(const Located& item) {
  struct stat info {};
  return item.exists && ::stat(item.host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The shell's refusal of a source that cannot go anywhere.
Status check_source(const Located& source, Function function) {
  // Only a move is refused for a drive root here; a copy of a root goes on, and run_delete makes
  // its own root check.
  if (function == Function::Move && files_detail::is_drive_root(source.windows)) {
    return make_error(kDeRootDir, fmt::format("{} is a drive's root", source.windows));
  }
  return {};
}

// The shell's refusals of a source and the target it would go to.
Status check_pairing(const Located& source, const Located& target) {
  // Normalizing is lexical: . and .. parts are resolved but links are not, so a path that reaches
  // the same item through a link is not caught here.
  const fs::path from_host = source.host.lexically_normal();
  const fs::path to_host = target.host.lexically_normal();
  if (from_host == to_host) {
    return make_error(kDeSameFile, fmt::format("{} is its own destination", source.windows));
  }
  // Only a folder can contain its own target; for example, moving C:\a to C:\a\b is refused before
  // anything is touched.
  if (source.is_directory && files_detail::is_within(to_host, from_host)) {
    return make_error(kDeDestSubtree, fmt::format("{} lies inside {}", target.windows, source.windows));
  }
  return {};
}

// The names of the files among the sources: the ones a copy into a folder sweeps leftovers of.
std::vector<std::string> file_names(const std::vector<Located>& sources) {
  // Folders are left out because copy_folder sweeps an existing target folder for its own files.
  std::vector<std::string> names;
  for (const Located& source : sources) {
    if (!source.is_directory) names.push_back(path::file_name(source.windows));
  }
  return names;
}

// Every source into one folder, whose names are listed once for all of them.
Status transfer_into(Function function, const std::string& folder,
                     const std::vector<Located>& sources, detail::Walk& walk) {
  // Sweeping once for all sources lets each file's copy_into pass Sweep::Done instead of sweeping
  // the same folder again.
  if (function == Function::Copy) detail::sweep_copy_leftovers(folder, file_names(sources));
  auto targets = detail::FolderTargets::open(folder);
  if (!targets) return targets.error();
  for (const Located& source : sources) {
    // The checks run per source just before its transfer, so a refusal partway leaves the earlier
    // sources already copied or moved.
    if (auto refused = check_source(source, function); !refused) return refused;
    const std::string name = path::file_name(source.windows);
    auto target = targets->locate(name);
    if (!target) return target.error();
    if (auto refused = check_pairing(source, *target); !refused) return refused;
    Status done = function == Function::Copy ? walk.copy_into(source.windows, *targets, name)
                                             : walk.move_into(source.windows, *targets, name);
    // A failure the handler did not skip stops the remaining sources.
    if (!done) return done;
  }
  return {};
}

Status run_delete(const std::vector<Located>& sources, detail::Walk& walk) {
  for (const Located& source : sources) {
    // The root check is made per source, so a root later in the list stops the run only after the
    // earlier sources are removed.
    if (files_detail::is_drive_root(source.windows)) {
      return make_error(kDeRootDir, fmt::format("{} is a drive's root", source.windows));
    }
    if (auto removed = walk.remove(source.windows); !removed) return removed;
  }
  return {};
}

Status run_transfer(const ShellOperation& op, const std::string& from,
                    const std::vector<Located>& sources, detail::Walk& walk) {
  if (op.to.empty()) return invalid(op.to);
  auto to = path::normalize(op.to);
  if (!to || !path::is_absolute(*to)) return invalid(op.to);
  auto destination = files_detail::locate(*to);
  if (!destination) return destination.error();
  // Sources go into To when From was a pattern, even with one match, or when To is an existing
  // folder; otherwise To is the single source's new name. For example, C:\a\x.txt to an absent
  // C:\b\y.txt gives the folder C:\b and the name y.txt.
  const bool into = find_files::has_wildcards(path::file_name(from)) || is_folder(*destination);
  const std::string folder = into ? *to : path::parent(*to);
  if (auto made = file_ops::create_directories(folder); !made) return made;
  if (into) return transfer_into(op.function, folder, sources, walk);
  // One source to a name of its own.
  const Located& source = sources.front();
  if (auto refused = check_source(source, op.function); !refused) return refused;
  // To is located again after create_directories, so the state it reports includes the folder just
  // made.
  auto target = files_detail::locate(*to);
  if (!target) return target.error();
  if (auto refused = check_pairing(source, *target); !refused) return refused;
  return op.function == Function::Copy ? walk.copy(source.windows, *to) : walk.move(source.windows, *to);
}

}  // namespace

// From is validated and expanded before any item is touched. Under kFofNoErrorUi the Walk gets an
// empty handler, so every failure stops it. A cancel from the box becomes kCancelled. After an
// otherwise successful run, the first skipped item's error is still returned, so a skip reports a
// failure.
Status shell_operation(const ShellOperation& op) {
  if (op.from.empty()) return invalid(op.from);
  auto from = path::normalize(op.from);
  if (!from || !path::is_absolute(*from)) return invalid(op.from);
  if (find_files::has_wildcards(path::parent(*from))) return invalid(op.from);
  auto sources = sources_of(*from, op.flags);
  if (!sources) return sources.error();
  bool cancelled = false;
  detail::Walk walk((op.flags & kFofNoErrorUi) ? detail::Walk::Handler()
                                                : error_box(op.function, &cancelled));
  Status done = op.function == Function::Delete ? run_delete(*sources, walk)
                                                : run_transfer(op, *from, *sources, walk);
  if (!done) {
    if (cancelled) return make_error(win32::kCancelled, fmt::format("{} was cancelled", verb_of(op.function)));
    return done;
  }
  if (walk.skipped()) return *walk.skipped();
  return {};
}

}  // namespace platform::file_ops
