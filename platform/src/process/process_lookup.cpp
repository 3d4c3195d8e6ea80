// Process snapshots from /proc: the image is /proc/<pid>/exe, whose base name is never cut short
// (unlike /proc/<pid>/comm, which keeps 15 characters). A snapshot lists the current machine's
// processes only: those started with its root as their PLATFORM_ROOT, as every program the layer
// starts is; host processes and other machines' processes are left out (no machine: none), so no
// by-name lookup or kill reaches them.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "process/process_internal.h"

namespace platform::process {
namespace fs = std::filesystem;

namespace {

std::optional<Pid> pid_of(const fs::path& entry) {
  const std::string name = entry.filename().string();
  if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) return std::nullopt;
  return static_cast<Pid>(std::stoul(name));
}

std::vector<Pid> all_pids() {
  std::vector<Pid> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    if (auto pid = pid_of(entry.path())) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The PLATFORM_ROOT value a process was started with (its initial environment), if any.
std::optional<std::string> started_root(Pid pid) {
  const auto environment = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return std::nullopt;
  const std::string prefix = std::string(kPlatformRootVariable) + "=";
  size_t start = 0;
  while (start < environment->size()) {
    size_t end = environment->find('\0', start);
    if (end == std::string::npos) end = environment->size();
    const std::string_view variable(environment->data() + start, end - start);
    if (variable.starts_with(prefix)) return std::string(variable.substr(prefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

// Whether a process belongs to the current machine, as far as can be told.
enum class Membership { Member, Other, Unknown };

// Which processes belong to the current machine: those started with its root as their
// PLATFORM_ROOT, as every program the layer starts is. Host processes and other machines' are
// not part of it. A root given relative (only a program started by hand from a shell, since a
// process exports its absolute root when it takes its machine) names a folder from where that
// process stood: its current folder, unless it has moved since. So it is a member when the root
// resolves to the machine from there, and otherwise cannot be judged.
class MachineScope {
 public:
  MachineScope() {
    auto machine = Machine::current();
    if (!machine) return;
    std::error_code ec;
    root_ = fs::weakly_canonical((*machine)->root(), ec);
    if (ec) root_.clear();
  }
  Membership membership(Pid pid) const {
    if (root_.empty()) return Membership::Other;
    const auto root = started_root(pid);
    if (!root || root->empty()) return Membership::Other;
    if (*root == root_.string()) return Membership::Member;
    fs::path named = *root;
    const bool relative = named.is_relative();
    std::error_code ec;
    if (relative) {
      const fs::path folder = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
      if (ec) return Membership::Unknown;
      named = folder / named;
    }
    if (fs::weakly_canonical(named, ec) == root_ && !ec) return Membership::Member;
    return relative ? Membership::Unknown : Membership::Other;
  }
  bool contains(Pid pid) const { return membership(pid) == Membership::Member; }

 private:
  fs::path root_;
};

// The running processes that `keep` accepts by number, each read once: the state and image are
// read only for those (most of a host's processes are kernel threads, which a machine never
// holds), and the image is mapped to a Windows path only for them, since mapping a host
// program's path costs a walk of its folders.
template <class Keep>
std::vector<ProcessEntry> collect(const Keep& keep) {
  std::vector<ProcessEntry> entries;
  for (Pid pid : all_pids()) {
    if (!keep(pid)) continue;
    const auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z') continue;  // gone, or ended and waiting for its parent
    ProcessEntry entry;
    entry.pid = pid;
    entry.parent_pid = stat->parent_pid;
    if (auto exe = read_exe(pid)) {
      entry.host_image = *exe;
      entry.exe_file = exe->filename().string();
      if (auto windows = to_windows(*exe)) entry.image_path = *windows;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::vector<ProcessEntry> snapshot() {
  const MachineScope scope;
  return collect([&scope](Pid pid) { return scope.contains(pid); });
}

std::vector<ProcessEntry> host_snapshot() {
  return collect([](Pid) { return true; });
}

std::vector<Pid> find_by_name(std::string_view exe_file) {
  std::vector<Pid> found;
  for (const auto& entry : snapshot()) {
    if (!entry.exe_file.empty() && path::equal_names(entry.exe_file, exe_file)) {
      found.push_back(entry.pid);
    }
  }
  return found;
}

std::vector<Pid> find_by_path(std::string_view image) {
  std::vector<Pid> found;
  auto host = to_host(image);
  if (!host) return found;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(*host, ec);
  for (const auto& entry : snapshot()) {
    if (!entry.host_image.empty() && entry.host_image == wanted) found.push_back(entry.pid);
  }
  return found;
}

Result<std::string> image_path(Pid pid) {
  const auto stat = read_stat(pid);
  if (!stat || stat->state == 'Z') {
    return make_error(win32::kInvalidParameter, "process " + std::to_string(pid));
  }
  auto exe = read_exe(pid);
  if (!exe) return exe.error();
  auto windows = to_windows(*exe);
  if (!windows) {
    return make_error(win32::kPathNotFound, "the image of process " + std::to_string(pid) +
                                                " lies outside the machine");
  }
  return *windows;
}

bool is_running(Pid pid) {
  const auto stat = read_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

namespace {

// The host's boot instant (the btime line of /proc/stat), to which the start ticks count.
std::optional<std::chrono::system_clock::time_point> boot_time() {
  const auto content = read_proc_file("/proc/stat");
  if (!content) return std::nullopt;
  const size_t at = content->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const long long seconds = std::strtoll(content->c_str() + at + 7, nullptr, 10);
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> started_at(Pid pid) {
  const auto stat = read_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  // An owner that cannot be judged counts as the machine's: what it owns stays.
  if (pid != current_process_id() && MachineScope().membership(pid) == Membership::Other) {
    return std::nullopt;
  }
  const auto booted = boot_time();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!booted || ticks_per_second <= 0) return std::nullopt;
  const auto after_boot = std::chrono::milliseconds(stat->start_time * 1000 /
                                                    static_cast<uint64_t>(ticks_per_second));
  return *booted + std::chrono::duration_cast<std::chrono::system_clock::duration>(after_boot);
}

}  // namespace platform::process
