// Windows paths <-> host paths under the machine root: C:\a\b is <root>/drives/C/a/b.
#include <cctype>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/machine.h"
#include "platform/name_rules.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;  // as the Linux kernel allows

// The components of `p` below `base` (both absolute and lexically normal), or nullopt when `p`
// is not `base` or below it.
std::optional<std::vector<std::string>> components_below(const fs::path& p, const fs::path& base) {
  auto p_it = p.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // a trailing separator of `base`
    if (p_it == p.end() || *p_it != part) return std::nullopt;
    ++p_it;
  }
  std::vector<std::string> below;
  for (; p_it != p.end(); ++p_it) {
    if (!p_it->empty()) below.push_back(p_it->string());
  }
  return below;
}

// The real location of an absolute host path: every symbolic link on the way is followed, also
// dangling ones, and components that do not exist are taken as written (like `realpath -m`).
// `real_prefix` is a folder known to hold no link on its way (the machine root, made canonical
// when the machine was opened): a path below it is resolved from there on.
Result<fs::path> resolve_links(const fs::path& start, const fs::path& real_prefix) {
  std::deque<std::string> todo;
  fs::path resolved = start.root_path();
  if (auto below = components_below(start, real_prefix)) {
    resolved = real_prefix;
    todo.assign(below->begin(), below->end());
  } else {
    for (const auto& part : start.relative_path()) todo.push_back(part.string());
  }
  int hops = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / part;
    std::error_code ec;
    if (!fs::is_symlink(next, ec)) {
      resolved = std::move(next);
      continue;
    }
    if (++hops > kMaxLinkHops) {
      return error_from_errno(ELOOP, fmt::format("cannot resolve {}", start.string()));
    }
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return error_from_errno(ec.value(), fmt::format("cannot read link {}", next.string()));
    std::vector<std::string> parts;
    for (const auto& t : target.relative_path()) parts.push_back(t.string());
    todo.insert(todo.begin(), parts.begin(), parts.end());
    if (target.is_absolute()) resolved = target.root_path();
  }
  return resolved;
}

// Refuses a host path whose real location (after its links) is outside the machine root.
Status check_inside(const fs::path& host, const fs::path& root, std::string_view windows_path) {
  auto real = resolve_links(host, root);
  if (!real) return real.error();
  if (!components_below(*real, root)) {
    return make_error(win32::kAccessDenied,
                      fmt::format("{} leads outside the machine", std::string(windows_path)));
  }
  return {};
}

struct Entry {
  std::string name;
  bool is_link = false;
};

// The entry of `dir` that matches `name` without case: the exact spelling when it exists, else
// the first match in byte order (so the answer does not depend on directory order).
std::optional<Entry> find_entry(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  const fs::file_status exact = fs::symlink_status(dir / name, ec);
  if (fs::exists(exact)) return Entry{name, fs::is_symlink(exact)};
  std::optional<Entry> best;
  file_faults::count_folder_listing();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    if (path::equal_names(candidate, name) && (!best || candidate < best->name)) {
      std::error_code link_ec;
      best = Entry{std::move(candidate), it->is_symlink(link_ec)};
    }
  }
  return best;
}

std::vector<std::string> windows_components(const std::string& normal) {
  std::vector<std::string> parts;
  size_t start = 3;  // after "C:\"
  while (start < normal.size()) {
    size_t end = normal.find('\\', start);
    if (end == std::string::npos) end = normal.size();
    parts.push_back(normal.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

Result<fs::path> to_host(const Machine& machine, std::string_view windows_path) {
  const std::string shown(windows_path);
  if (platform::text::has_control_character(windows_path)) {
    return make_error(win32::kInvalidName, "a path contains a control character");
  }
  if (path::is_unc(windows_path)) {
    return make_error(win32::kBadNetPath, fmt::format("{} is a network path", shown));
  }
  auto normal = path::normalize(windows_path);
  if (!normal) return normal.error();
  if (!path::is_absolute(*normal)) {
    return make_error(win32::kInvalidName, fmt::format("{} is not an absolute path", shown));
  }
  // Every file function reaches the host through here, so none makes or opens a name that
  // Windows cannot hold ("C:\CON", "C:\a|b").
  if (!path::windows_can_hold_names(*normal)) {
    return make_error(win32::kInvalidName,
                      fmt::format("{} holds a name Windows cannot hold", shown));
  }
  const char letter = *path::drive_letter(*normal);
  std::error_code ec;
  const fs::path& root = machine.root();  // canonical since the machine was opened
  fs::path host = machine.drive_dir(letter);
  if (!fs::is_directory(host, ec)) {
    return make_error(win32::kPathNotFound,
                      fmt::format("{}: is not a drive of this machine ({})", letter, shown));
  }
  // Without a link on the way the path is its own real location, below the root.
  bool saw_link = fs::is_symlink(machine.drives_dir(), ec) || fs::is_symlink(host, ec);
  bool existing = true;
  for (const auto& part : windows_components(*normal)) {
    if (existing) {
      if (auto entry = find_entry(host, part)) {
        host /= entry->name;
        // Stop at a link that leaves the machine before listing what lies behind it.
        if (entry->is_link) {
          saw_link = true;
          if (auto inside = check_inside(host, root, shown); !inside) return inside.error();
        }
        continue;
      }
      existing = false;  // nothing below a missing component can exist
    }
    host /= part;
  }
  if (saw_link) {
    if (auto inside = check_inside(host, root, shown); !inside) return inside.error();
  }
  return host;
}

Result<fs::path> to_host(std::string_view windows_path) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  return to_host(**machine, windows_path);
}

Result<std::string> to_windows(const Machine& machine, const fs::path& host_path) {
  std::error_code ec;
  auto below = components_below(fs::absolute(host_path, ec).lexically_normal(),
                                machine.drives_dir().lexically_normal());
  if (!below) {
    // The path may name the machine through a link (a temporary folder reached another way).
    below = components_below(fs::weakly_canonical(host_path, ec),
                             fs::weakly_canonical(machine.drives_dir(), ec));
  }
  const auto not_on_drive = [&] {
    return make_error(win32::kInvalidParameter,
                      fmt::format("{} is not on a drive of the machine", host_path.string()));
  };
  if (!below || below->empty()) return not_on_drive();
  const std::string& drive = below->front();
  if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) {
    return not_on_drive();
  }
  std::string out = {static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0]))), ':',
                     '\\'};
  for (size_t i = 1; i < below->size(); ++i) {
    const std::string& part = (*below)[i];
    if (part.find('\\') != std::string::npos) {
      return make_error(win32::kInvalidName,
                        fmt::format("{} has a name that Windows cannot spell", host_path.string()));
    }
    if (i > 1) out += '\\';
    out += part;
  }
  return out;
}

Result<std::string> to_windows(const fs::path& host_path) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  return to_windows(**machine, host_path);
}

}  // namespace platform
