// What Windows checks before it deletes, replaces or copies a file, and the copy of one file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "files/file_ops_internal.h"
#include "files/share_mode.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/leftovers.h"
#include "platform/paths.h"

namespace platform::file_ops::detail {
namespace fs = std::filesystem;
using files_detail::Located;

Status check_deletable(const Located& item) {
  if (!item.exists || item.is_directory || item.is_link) return {};
  return check_share_mode(item.windows, kAccessDelete);
}

Status check_delete_fault(std::string_view path) {
  if (const uint32_t code = file_faults::check(file_faults::Operation::Delete, path)) {
    return make_error(code, fmt::format("deleting {}", path));
  }
  return {};
}

Status check_tree_deletable(const fs::path& host_folder, const std::string& folder) {
  for (const std::string& name : child_names(host_folder)) {
    const fs::path host = host_folder / name;
    const std::string path = path::join(folder, name);
    struct stat info {};
    if (::lstat(host.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (auto busy = check_tree_deletable(host, path); !busy) return busy;
    } else if (S_ISREG(info.st_mode)) {
      if (auto busy = check_share_mode(path, kAccessDelete); !busy) return busy;
    }
  }
  return {};
}

Status check_not_current_directory(const Located& folder) {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) return {};
  if (fs::equivalent(here, folder.host, ec)) {
    return make_error(win32::kSharingViolation,
                      fmt::format("{} is the current folder of this process", folder.windows));
  }
  return {};
}

std::vector<std::string> child_names(const fs::path& host_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  file_faults::count_folder_listing();
  for (fs::directory_iterator it(host_folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return path::ascii_upper(a) < path::ascii_upper(b);
  });
  return names;
}

namespace {

constexpr std::string_view kCopySuffix = ".copy";
// The longest name the host keeps (NAME_MAX of Linux file systems).
constexpr size_t kLongestHostName = 255;

// ".<name>.<pid>-<random>.copy": hidden, beside the target, unique among the processes and
// threads copying there, with its writer as its owner. When that would pass the host's longest
// name, ".~.<pid>-<random>.copy": a name the host can keep must not fail for its temporary name.
std::string copy_temp_name(const std::string& name, const std::string& owner) {
  const std::string unique = owner + std::string(kCopySuffix);
  std::string out = "." + name + "." + unique;
  if (out.size() > kLongestHostName) out = ".~." + unique;
  return out;
}

// The targets whose copies' temporary files a sweep takes: their names' keys, and the length of
// the longest name.
struct CopyTargets {
  std::unordered_set<std::string> keys;
  size_t longest = 0;
};

// The writer of a copy's temporary name for one of `targets`: the id before the random part, or
// before ".copy" alone in the names that builds before the random part gave
// (".<name>.<pid>.copy"); nothing for any other name, however like it. The target is matched by
// the machine's name rule, as the copy located it.
std::optional<uint32_t> copy_temp_owner(std::string_view name,
                                        const CopyTargets& targets) {
  if (!name.ends_with(kCopySuffix)) return std::nullopt;
  const std::string_view body = name.substr(0, name.size() - kCopySuffix.size());
  const size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || dot < 2 || !name.starts_with('.')) return std::nullopt;
  const std::string_view owner = body.substr(dot + 1);
  const auto random = leftovers::shaped_owner(owner, {.fields = {leftovers::Field::Random}});
  const auto pid = random ? random : leftovers::shaped_owner(owner, {});
  if (!pid) return std::nullopt;
  const std::string_view target = body.substr(1, dot - 1);
  if (targets.keys.contains(path::name_key(target))) return pid;
  // The short form of a target whose own temporary name would pass the host's longest name.
  const bool too_long = 2 + targets.longest + owner.size() + kCopySuffix.size() > kLongestHostName;
  return target == "~" && random && too_long ? pid : std::nullopt;
}

}  // namespace

void sweep_copy_leftovers(std::string_view folder, const std::vector<std::string>& targets) {
  CopyTargets taken;
  for (const std::string& target : targets) {
    taken.keys.insert(path::name_key(target));
    taken.longest = std::max(taken.longest, target.size());
  }
  (void)leftovers::sweep(folder, {.prefix = ".",
                                  .suffix = std::string(kCopySuffix),
                                  .owner_of = [&taken](std::string_view name) {
                                    return copy_temp_owner(name, taken);
                                  }});
}

Status copy_one_file(const Located& from, const Located& to, Sweep sweep) {
  if (to.is_directory) {
    return make_error(win32::kAccessDenied, fmt::format("{} is a folder", to.windows));
  }
  // By the host paths already found: mapping a new target's name again would list its folder.
  if (auto busy = files_detail::check_share_mode_host(from.host, from.windows, kAccessRead,
                                                      kShareRead | kShareDelete);
      !busy) {
    return busy;
  }
  if (auto busy = files_detail::check_share_mode_host(to.host, to.windows, kAccessWrite, kShareNone);
      !busy) {
    return busy;
  }
  if (const uint32_t code = file_faults::check(file_faults::Operation::Create, to.windows)) {
    return make_error(code, fmt::format("creating {}", to.windows));
  }
  // Temporary files of copies that were killed before they renamed theirs.
  const std::string name = to.host.filename().string();
  if (sweep == Sweep::TargetFolder) sweep_copy_leftovers(path::parent(to.windows), {name});
  // The bytes go to a file beside the target that then replaces it, so a failed copy leaves the
  // old file, and a file that shares its bytes with another name (a hard link) is never written.
  const fs::path temp = to.host.parent_path() /
                        copy_temp_name(name, fmt::format("{}-{}", ::getpid(), leftovers::random_part()));
  std::error_code ec;
  fs::copy_file(from.host, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) return files_detail::host_error(ec.value(), "copying to", to.windows);
  // copy_file keeps the permissions (and with them the read-only attribute); the time follows.
  const auto written = fs::last_write_time(from.host, ec);
  if (!ec) fs::last_write_time(temp, written, ec);
  if (::rename(temp.c_str(), to.host.c_str()) != 0) {
    const int err = errno;
    fs::remove(temp, ec);
    return files_detail::host_error(err, "copying to", to.windows);
  }
  return {};
}

}  // namespace platform::file_ops::detail
