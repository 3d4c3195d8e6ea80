/*
 * Maps an absolute Windows path to a host path and records what stands there. locate refuses
 * network and relative paths, normalizes the path, maps its parent folder with to_host, and picks
 * the entry's spelling without regard to case. locate_at then lstats the result to fill in
 * existence, link, folder and read-only flags. A drive root is mapped whole because it has no file
 * name.
 */
#include "files/file_locate.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/name_rules.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform::files_detail {
namespace fs = std::filesystem;

namespace {

// The entry of `dir` named `name` without case: the exact spelling when it exists, else the first
// match in byte order; `name` itself when nothing matches (the entry does not exist yet).
std::string entry_spelling(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  // An exact spelling wins without listing the folder; symlink_status lets a dangling link count
  // as present.
  if (fs::exists(fs::symlink_status(dir / name, ec))) return name;
  std::optional<std::string> best;
  file_faults::count_folder_listing();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    // Taking the smallest match makes the choice independent of listing order, so "A.txt" beats
    // "a.txt".
    if (path::equal_names(candidate, name) && (!best || candidate < *best)) best = candidate;
  }
  return best.value_or(name);
}

}  // namespace

bool is_drive_root(std::string_view normal) {
  // For example, "C:\" qualifies, while "C:" and "C:\x" do not.
  return normal.size() == 3 && normal[1] == ':' && normal[2] == '\\';
}

Result<Located> locate(std::string_view windows_path) {
  if (path::is_unc(windows_path)) {
    return make_error(win32::kBadNetPath, fmt::format("{} is a network path", windows_path));
  }
  auto normal = path::normalize(windows_path);
  if (!normal) return normal.error();
  if (!path::is_absolute(*normal)) {
    return make_error(win32::kInvalidName, fmt::format("{} is not an absolute path", windows_path));
  }
  Located out;
  out.windows = *normal;
  if (is_drive_root(*normal)) {
    auto host = to_host(*normal);
    if (!host) return host.error();
    out.host = *host;
  } else {
    const std::string name = path::file_name(*normal);
    if (!path::windows_can_hold_name(name)) {  // as to_host refuses it in the folder's part
      return make_error(win32::kInvalidName,
                        fmt::format("{} holds a name Windows cannot hold: {}", windows_path, name));
    }
    auto parent = to_host(path::parent(*normal));
    if (!parent) return parent.error();
    out.host = *parent / entry_spelling(*parent, name);
  }
  return locate_at(std::move(out.windows), std::move(out.host));
}

Result<Located> locate_at(std::string windows, fs::path host) {
  Located out;
  out.windows = std::move(windows);
  out.host = std::move(host);
  struct stat info {};
  // Because lstat does not follow links, parent_exists stays false when the parent is missing, is
  // a file, or is a link.
  if (::lstat(out.host.parent_path().c_str(), &info) == 0) out.parent_exists = S_ISDIR(info.st_mode);
  if (::lstat(out.host.c_str(), &info) != 0) {
    // A missing entry or a file standing above it is an ordinary answer: exists stays false and no
    // error is returned.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return host_error(errno, "query", out.windows);
  }
  out.exists = true;
  out.is_link = S_ISLNK(info.st_mode);
  out.is_directory = S_ISDIR(info.st_mode);
  // A file is read-only only when no one has write permission; a link's own mode says nothing of
  // its target.
  out.read_only = !out.is_link && (info.st_mode & 0222) == 0;
  return out;
}

Error host_error(int err, std::string_view what, std::string_view windows_path) {
  return make_error(win32::from_errno(err), fmt::format("{} {}", what, windows_path));
}

void clear_read_only(const fs::path& host) {
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  // Adds owner write permission while keeping the other permission and special bits.
  if ((info.st_mode & 0222) == 0) ::chmod(host.c_str(), (info.st_mode | 0200) & 07777);
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (const auto& part : outer) {
    // A trailing separator yields an empty last part, so "/a/b/c" is within "/a/b/".
    if (part.empty()) continue;
    if (in == inner.end() || *in != part) return false;
    ++in;
  }
  return true;
}

}  // namespace platform::files_detail
