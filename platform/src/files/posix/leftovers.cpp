#include "platform/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/system_programs.h"
#include "process/process_internal.h"

namespace platform::leftovers {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Start instants are precise to about a second (the boot instant is kept in whole seconds), so
// an owner that seems to have started up to this long after its entry was changed still counts.
constexpr auto kStartSlack = std::chrono::seconds(2);
// A locked file's maker locks it right after creating it; until then it is young.
constexpr auto kUnlockedGrace = std::chrono::seconds(5);

Clock::time_point time_of(const timespec& t) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

// Whether nobody holds the file's lock; a file that cannot be opened is not judged.
bool unlocked(const fs::path& host) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Whether the entry is of the kind the pattern's writer makes. The entry itself is judged, not
// what a link names: a link is no writer's.
bool of_its_kind(const struct stat& st, const Pattern& pattern) {
  if (pattern.owner == Owner::FileLock || pattern.kind == Kind::File) return S_ISREG(st.st_mode);
  return S_ISDIR(st.st_mode);
}

bool left_over(const fs::path& host, std::string_view name, const Pattern& pattern) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0 || !of_its_kind(st, pattern)) return false;
  if (pattern.owner == Owner::FileLock) {
    return time_of(st.st_mtim) + kUnlockedGrace < Clock::now() && unlocked(host);
  }
  // The entry's last change, not its last write: a folder renamed to its owner's name keeps the
  // time of its last write, which may be long before its owner started; the rename (like every
  // change of the entry) sets the change time, which nobody can set back.
  const auto pid = pattern.owner_of ? pattern.owner_of(name) : shaped_owner(name, pattern);
  return pid && !owner_runs(*pid, time_of(st.st_ctim));
}

bool named(std::string_view name, const Pattern& pattern) {
  return name.size() >= pattern.prefix.size() + pattern.suffix.size() &&
         name.starts_with(pattern.prefix) && name.ends_with(pattern.suffix) &&
         (!pattern.accepts || pattern.accepts(name));
}

// Removes a leftover of its kind: a file alone, or a folder with all it holds. A link that took
// the folder's name meanwhile goes itself, and nothing it names.
bool remove_leftover(const fs::path& entry, const Pattern& pattern) {
  std::error_code ec;
  if (pattern.owner == Owner::FileLock || pattern.kind == Kind::File) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(entry.c_str()) == 0;
  }
  fs::remove_all(entry, ec);
  return !ec;
}

// Decimal digits as a writer prints a number: at least one, no leading zero.
bool decimal(std::string_view digits) {
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         (digits.size() == 1 || digits.front() != '0');
}

bool random_digits(std::string_view digits) {
  constexpr size_t kRandomDigits = 16;
  return digits.size() == kRandomDigits &&
         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::optional<uint32_t> named_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  uint32_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  if (end != rest.data() + rest.size() && *end != '-') return std::nullopt;
  return pid;
}

std::optional<uint32_t> shaped_owner(std::string_view name, const Pattern& pattern) {
  if (name.size() < pattern.prefix.size() + pattern.suffix.size() ||
      !name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix)) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(pattern.prefix.size(),
                                      name.size() - pattern.prefix.size() - pattern.suffix.size());
  const std::string_view id = rest.substr(0, rest.find('-'));
  if (!decimal(id)) return std::nullopt;
  rest.remove_prefix(id.size());
  for (const Field field : pattern.fields) {
    if (!rest.starts_with('-')) return std::nullopt;
    rest.remove_prefix(1);
    const std::string_view digits = rest.substr(0, rest.find('-'));
    if (field == Field::Number ? !decimal(digits) : !random_digits(digits)) return std::nullopt;
    rest.remove_prefix(digits.size());
  }
  if (!rest.empty()) return std::nullopt;
  return named_owner(id, "");
}

std::string random_part() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the system's random bits: the id, the time and a count still differ per name.
    static std::atomic<uint64_t> fallback{0};
    value = (static_cast<uint64_t>(::getpid()) << 32) ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            fallback.fetch_add(1);
  }
  return fmt::format("{:016x}", value);
}

bool owner_runs(uint32_t pid, Clock::time_point written) {
  const auto started = process::started_at(pid);
  return started && *started <= written + kStartSlack;
}

std::vector<std::string> sweep(std::string_view folder, const Pattern& pattern) {
  std::vector<std::string> removed;
  auto host = to_host(folder);
  if (!host) return removed;
  // The names first: the folder is not changed while it is listed.
  std::vector<std::string> names;
  std::error_code ec;
  file_faults::count_folder_listing();
  for (fs::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (named(name, pattern)) names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    const fs::path entry = *host / name;
    if (left_over(entry, name, pattern) && remove_leftover(entry, pattern)) {
      removed.push_back(path::join(folder, name));
    }
  }
  return removed;
}

Status remove_tree(std::string_view path) {
  using namespace file_ops;
  return shell_operation({.function = Function::Delete,
                          .from = std::string(path),
                          .flags = kFofSilent | kFofNoConfirmation | kFofNoConfirmMkdir | kFofNoErrorUi});
}

bool hold_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

namespace {

// A copy of a system program is made beside it under ".<name>.<pid>.tmp" (system_programs.h).
std::vector<std::string> sweep_program_copies(const std::string& folder,
                                              const std::vector<std::string>& programs) {
  return sweep(folder, {.prefix = ".",
                        .suffix = ".tmp",
                        .owner_of = [&programs](std::string_view name) {
                          return program_copy_owner(name, programs);
                        }});
}

// The machine floor copies programs and cannot judge whether a copier runs: this floor lends it
// the sweep when the program starts.
const bool kProgramCopiesSwept = (set_program_copy_sweep(&sweep_program_copies), true);

}  // namespace

// Named by the link options of the libraries that hold this file (platform/CMakeLists.txt), so
// that every program linking them carries this file, and so the sweep above, whether or not it
// calls anything else of it: any program of the machine may copy its system programs back.
extern "C" const bool knt_program_copies_swept = kProgramCopiesSwept;

}  // namespace platform::leftovers
