/*
 * Lists the entries of one folder that match a Windows-style pattern, comparing names without
 * ASCII case. find() normalizes the pattern and splits it into a folder and a last component. A
 * component without wildcards is resolved through locate and gives at most one entry. A component
 * with wildcards lists the host folder, skips names Windows cannot hold, keeps the matches, sorts
 * them by upper-cased name and puts matching "." and ".." first, except at drive roots. entry_of
 * turns lstat data into attributes, and file_names keeps only entries that are neither folders nor
 * links.
 */
#include "platform/find_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "files/file_locate.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/name_rules.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform::find_files {
namespace fs = std::filesystem;

namespace {

// Only ASCII letters are folded; every other byte, UTF-8 included, must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Plain glob matching with backtracking on the last '*'.
bool glob(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  // star is the pattern position of the last '*' seen and star_n the name position it began at;
  // each backtrack lets that star take one more character. For "a*c" against "abxc", 'c' fails on
  // 'b' and on 'x', and then matches at n=3.
  size_t star = std::string_view::npos;
  size_t star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Upper-casing makes the order ignore ASCII case, so "b" sorts after "A".
std::string sort_key(const std::string& name) { return path::ascii_upper(name); }

Entry entry_of(const std::string& folder, const std::string& name, const fs::path& host) {
  Entry entry{.name = name, .path = path::join(folder, name)};
  struct stat info {};
  // If lstat fails, the entry keeps its name and path with Entry's default attributes and size.
  if (::lstat(host.c_str(), &info) != 0) return entry;
  uint32_t attributes = 0;
  if (S_ISLNK(info.st_mode)) {
    attributes |= kAttributeReparsePoint;
    struct stat target {};
    // stat follows the link, so a link to a folder is both a reparse point and a directory, and a
    // broken link is only a reparse point.
    if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      attributes |= kAttributeDirectory;
    }
  } else {
    if (S_ISDIR(info.st_mode)) attributes |= kAttributeDirectory;
    // Read-only means no write bit for anyone; only regular files carry a size.
    if ((info.st_mode & 0222) == 0) attributes |= kAttributeReadOnly;
    if (S_ISREG(info.st_mode)) entry.size = static_cast<uint64_t>(info.st_size);
  }
  // When no flag is set, the entry is reported as kAttributeNormal.
  entry.attributes = attributes == 0 ? kAttributeNormal : attributes;
  return entry;
}

}  // namespace

bool has_wildcards(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

bool matches(std::string_view pattern, std::string_view name) {
  // Both patterns match every name, including names without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  // "." and ".." are left to the plain glob, so each of them matches only itself.
  if (pattern.size() >= 2 && pattern.ends_with('.') && pattern != "." && pattern != "..") {
    // "*." and "abc?." ask for names without an extension.
    return name.find('.') == std::string_view::npos &&
           glob(pattern.substr(0, pattern.size() - 1), name);
  }
  return glob(pattern, name);
}

Result<std::vector<Entry>> find(std::string_view pattern) {
  auto normal = path::normalize(pattern);
  if (!normal) return normal.error();
  const std::string folder = path::parent(*normal);
  const std::string wanted = path::file_name(*normal);
  // An empty last component or a bare drive root leaves nothing to find.
  if (wanted.empty() || files_detail::is_drive_root(*normal)) {
    return make_error(win32::kFileNotFound, fmt::format("finding {}", pattern));
  }
  auto host_folder = to_host(folder);
  if (!host_folder) return host_folder.error();
  // The listing fault is checked only for wildcard patterns, because a plain name is located
  // rather than listed.
  if (has_wildcards(wanted)) {
    if (const uint32_t code = file_faults::check(file_faults::Operation::List, folder)) {
      return make_error(code, fmt::format("finding {}", pattern));
    }
  }
  std::error_code ec;
  // An error from the check counts as no folder, which gives kPathNotFound.
  if (!fs::is_directory(*host_folder, ec)) {
    return make_error(win32::kPathNotFound, fmt::format("finding {}", pattern));
  }
  std::vector<Entry> found;
  if (!has_wildcards(wanted)) {
    auto located = files_detail::locate(*normal);
    if (!located) return located.error();
    if (!located->exists) return make_error(win32::kFileNotFound, fmt::format("finding {}", pattern));
    // The entry carries the host's spelling of the name that locate found, not the spelling in the
    // pattern.
    found.push_back(entry_of(folder, located->host.filename().string(), located->host));
    return found;
  }
  file_faults::count_folder_listing();
  // The loop stops at the first iteration error, and that error is returned instead of a partial
  // list.
  for (fs::directory_iterator it(*host_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A name that only the host side can make ("a:b", "con", "x.") is no entry of the machine:
    // the path the entry would carry names another entry ("x." is "x") or none at all.
    if (!path::windows_can_hold_name(name)) continue;
    if (matches(wanted, name)) found.push_back(entry_of(folder, name, it->path()));
  }
  if (ec) return files_detail::host_error(ec.value(), "listing", folder);
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return sort_key(a.name) < sort_key(b.name);
  });
  if (!files_detail::is_drive_root(folder)) {
    std::vector<Entry> dots;
    // "*" and "*.*" yield both dot entries, while "*.txt" yields neither, because "." and ".."
    // never reach ".txt".
    for (const char* dot : {".", ".."}) {
      if (!matches(wanted, dot)) continue;
      Entry entry{.name = dot, .path = path::join(folder, dot), .attributes = kAttributeDirectory};
      dots.push_back(entry);
    }
    found.insert(found.begin(), dots.begin(), dots.end());
  }
  // No match at all is reported as kFileNotFound, never as an empty list.
  if (found.empty()) return make_error(win32::kFileNotFound, fmt::format("finding {}", pattern));
  return found;
}

std::vector<std::string> file_names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    // Dot entries are directories, so they are dropped here as well.
    if (!entry.is_directory() && !entry.is_link()) names.push_back(entry.name);
  }
  return names;
}

}  // namespace platform::find_files
