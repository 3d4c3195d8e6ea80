// Batches of writes into one folder: the folder listed once, each name looked up by its key.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "files/file_ops_internal.h"
#include "files/write_folder_state.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/name_rules.h"
#include "platform/paths.h"

namespace platform::file_ops {
namespace detail {
using files_detail::Located;

// All lookups and writes share this single folder state, so the folder is listed once rather than
// once for each name.
FolderTargets::FolderTargets(std::unique_ptr<file_writer::WriteFolder::State> state)
    : state_(std::move(state)) {}
FolderTargets::FolderTargets(FolderTargets&&) noexcept = default;
FolderTargets& FolderTargets::operator=(FolderTargets&&) noexcept = default;
FolderTargets::~FolderTargets() = default;

// Fails when the path is missing or is not a folder; opening lists the folder and sweeps leftover
// temporaries if the listing shows any.
Result<FolderTargets> FolderTargets::open(std::string_view folder) {
  auto state = file_writer::WriteFolder::State::open(folder);
  if (!state) return state.error();
  return FolderTargets(std::move(*state));
}

Result<Located> FolderTargets::locate(std::string_view name) {
  // A plain name is exactly one component: not "." or "..", without separators, and holdable by
  // Windows. "a\\b" is refused with kInvalidName.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of("\\/") == std::string_view::npos &&
                     path::windows_can_hold_name(name);
  if (!plain) {
    return make_error(win32::kInvalidName,
                      fmt::format("{} is not a name Windows can hold in {}", name, state_->path));
  }
  // look_up lists the folder again only when its stamp differs from the last one read. A name
  // already held is written under its held spelling, so the write lands on the existing file and
  // not beside it.
  const auto* held = state_->look_up(name);
  const std::string spelling = held ? held->spelling : std::string(name);
  const std::string windows = path::join(state_->path, spelling);
  auto normal = path::normalize(windows);
  // If normalizing the joined path fails, the joined path is used as it stands.
  return files_detail::locate_at(normal ? *normal : windows, state_->host / spelling);
}

void FolderTargets::written(const Located& target) {
  struct stat info {};
  // lstat does not follow links, so a link to a folder is remembered as a file. A name that is
  // missing here is not remembered.
  if (::lstat(target.host.c_str(), &info) == 0) {
    state_->remember(target.host.filename().string(), S_ISDIR(info.st_mode));
  }
  // The stamp is read again so that this batch's own change does not cause a new listing.
  state_->note_own_change();
}

}  // namespace detail

FolderCopy::FolderCopy(std::unique_ptr<detail::FolderTargets> targets)
    : targets_(std::move(targets)) {}
FolderCopy::FolderCopy(FolderCopy&&) noexcept = default;
FolderCopy& FolderCopy::operator=(FolderCopy&&) noexcept = default;
FolderCopy::~FolderCopy() = default;

Result<FolderCopy> FolderCopy::open(std::string_view folder, const std::vector<std::string>& names) {
  // Swept before the listing, so that the listing holds no name the sweep took.
  detail::sweep_copy_leftovers(folder, names);
  auto targets = detail::FolderTargets::open(folder);
  if (!targets) return targets.error();
  return FolderCopy(std::make_unique<detail::FolderTargets>(std::move(*targets)));
}

// Each copy goes through the same folder state, so copying many names costs one listing.
Status FolderCopy::copy_file(std::string_view from, std::string_view name, bool fail_if_exists) {
  auto source = files_detail::locate(from);
  if (!source) return source.error();
  auto target = targets_->locate(name);
  if (!target) return target.error();
  Status copied = detail::copy_located(*source, *target, fail_if_exists, detail::Sweep::Done);
  // A refused copy changed nothing; a failed one may have left the folder changed, which the
  // next lookup then lists again.
  if (copied) targets_->written(*target);
  return copied;
}

Result<std::string> FolderCopy::make_folder(std::string_view name) {
  auto target = targets_->locate(name);
  if (!target) return target.error();
  // A folder that already stands under the name, in any case, is returned unchanged under its
  // existing spelling.
  if (!target->is_directory) {
    if (target->exists) {
      return make_error(win32::kAlreadyExists, fmt::format("creating the folder {}, a file", target->windows));
    }
    if (const uint32_t code = file_faults::check(file_faults::Operation::CreateDirectory, target->windows)) {
      return make_error(code, fmt::format("creating the folder {}", target->windows));
    }
    // Another run may make it at the same moment: a folder that stands there is the one.
    if (::mkdir(target->host.c_str(), 0777) != 0 && errno != EEXIST) {
      return files_detail::host_error(errno, "creating the folder", target->windows);
    }
    targets_->written(*target);
    // The target is located again because an EEXIST from mkdir may come from a file made in the
    // meantime, which must not be reported as the folder.
    auto made = files_detail::locate_at(target->windows, target->host);
    if (!made) return made.error();
    if (!made->is_directory) {
      return make_error(win32::kAlreadyExists, fmt::format("creating the folder {}, a file", target->windows));
    }
  }
  // The returned path uses the folder's own spelling of the name.
  return target->windows;
}

}  // namespace platform::file_ops
