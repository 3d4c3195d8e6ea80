#include "platform/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/posix/lock_at_name.h"
#include "files/share_mode.h"
#include "files/write_folder_state.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/leftovers.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform::file_writer {
namespace fs = std::filesystem;
using file_faults::Operation;

namespace {

Status fault(Operation operation, std::string_view path, std::string_view what) {
  if (const uint32_t code = file_faults::check(operation, path)) {
    return make_error(code, std::string(what) + " " + std::string(path));
  }
  return {};
}

// The process's umask, read without changing it (umask(2) would change it for every thread for
// a moment).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// The longest name the host keeps (NAME_MAX of Linux file systems).
constexpr size_t kLongestHostName = 255;
// Names tried before a temporary file is given up on (a name taken is a leftover of a killed run).
constexpr int kTemporaryNameTries = 8;

// ".<name>.<random>.tmp": hidden, and unique among the processes and threads writing there.
// When that would pass the host's longest name, ".~<random>.tmp" instead: a name the host can
// keep must not fail for its temporary name alone.
std::string temp_name(const std::string& name) {
  const std::string unique = leftovers::random_part() + ".tmp";
  std::string out = "." + name + "." + unique;
  if (out.size() > kLongestHostName) out = ".~" + unique;
  return out;
}

// Whether a name is one temp_name gives: ".<name>.<16 hex digits>.tmp" with a name, or
// ".~<16 hex digits>.tmp".
bool is_temp_name(std::string_view name) {
  constexpr size_t kDigits = 16;
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kSuffix) || name.size() < kDigits + kSuffix.size() + 2) {
    return false;
  }
  const size_t before = name.size() - kSuffix.size() - kDigits - 1;
  const std::string_view digits = name.substr(before + 1, kDigits);
  const bool shaped = (name[before] == '.' && before >= 2) || (name[before] == '~' && before == 1);
  return shaped && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The writer holds a lock on its temporary file until the file has its name; one that nobody
// holds is a killed run's, which the next writer in that folder removes.
const leftovers::Pattern kTempLeftovers{
    .prefix = ".", .suffix = ".tmp", .owner = leftovers::Owner::FileLock, .accepts = is_temp_name};

}  // namespace

Result<uint32_t> get_attributes(std::string_view path) {
  auto host = to_host(path);
  if (!host) return host.error();
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return error_from_errno(errno, std::string(path));
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if ((st.st_mode & 0222) == 0) attributes |= kAttributeReadOnly;
  return attributes == 0 ? kAttributeNormal : attributes;
}

Status set_attributes(std::string_view path, uint32_t attributes) {
  if (Status failed = fault(Operation::SetAttributes, path, "setting the attributes of"); !failed) {
    return failed;
  }
  auto host = to_host(path);
  if (!host) return host.error();
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return error_from_errno(errno, std::string(path));
  const mode_t writable = 0222 & ~current_umask();
  const mode_t mode = (attributes & kAttributeReadOnly) ? (st.st_mode & ~0222) : (st.st_mode | writable);
  if (::chmod(host->c_str(), mode & 07777) != 0) return error_from_errno(errno, std::string(path));
  return {};
}

Status create_directory(std::string_view path) {
  if (Status failed = fault(Operation::CreateDirectory, path, "creating the folder"); !failed) {
    return failed;
  }
  auto host = to_host(path);
  if (!host) return host.error();
  if (::mkdir(host->c_str(), 0777) != 0) {
    if (errno == EEXIST) return make_error(win32::kAlreadyExists, std::string(path));
    if (errno == ENOENT) return make_error(win32::kPathNotFound, std::string(path));
    return error_from_errno(errno, "creating the folder " + std::string(path));
  }
  return {};
}

namespace {

WriteFolder::State::Stamp read_stamp(const fs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return {};
  return {.inode = st.st_ino, .changed = st.st_ctim, .modified = st.st_mtim};
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool WriteFolder::State::Stamp::operator==(const Stamp& other) const {
  return inode == other.inode && same_time(changed, other.changed) &&
         same_time(modified, other.modified);
}

void WriteFolder::State::list(const std::string& spelling, bool folder) {
  auto [held, added] = names.try_emplace(path::name_key(spelling), Held{spelling, folder});
  if (!added && spelling < held->second.spelling) held->second = Held{spelling, folder};
}

void WriteFolder::State::remember(const std::string& spelling, bool folder) {
  names.try_emplace(path::name_key(spelling), Held{spelling, folder});
}

bool WriteFolder::State::list_all() {
  // The stamp first: a name made while the folder is listed moves the folder on past it.
  stamp = read_stamp(host);
  names.clear();
  bool temporaries = false;
  std::error_code ec;
  file_faults::count_folder_listing();
  for (fs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    temporaries = temporaries || is_temp_name(name);
    std::error_code kind_ec;
    list(name, it->is_directory(kind_ec));
  }
  return temporaries;
}

const WriteFolder::State::Held* WriteFolder::State::find(std::string_view name) const {
  const auto found = names.find(path::name_key(name));
  return found == names.end() ? nullptr : &found->second;
}

const WriteFolder::State::Held* WriteFolder::State::look_up(std::string_view name) {
  if (!(read_stamp(host) == stamp)) (void)list_all();
  return find(name);
}

void WriteFolder::State::note_own_change() { stamp = read_stamp(host); }

WriteFolder::WriteFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
WriteFolder::WriteFolder(WriteFolder&&) noexcept = default;
WriteFolder& WriteFolder::operator=(WriteFolder&&) noexcept = default;
WriteFolder::~WriteFolder() = default;

const std::string& WriteFolder::path() const { return state_->path; }

Result<std::unique_ptr<WriteFolder::State>> WriteFolder::State::open(std::string_view path) {
  auto host = to_host(path);
  if (!host) return host.error();
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    return make_error(win32::kPathNotFound, "opening the folder " + std::string(path));
  }
  if (!S_ISDIR(st.st_mode)) {
    return make_error(win32::kDirectory, std::string(path) + " is not a folder");
  }
  auto state = std::make_unique<State>();
  state->path = path::strip_trailing_separator(path);
  state->host = *host;
  // Temporary files of killed writers are swept only when the listing shows one; the folder is
  // then listed again so that the listing holds no swept name.
  if (state->list_all()) {
    (void)leftovers::sweep(state->path, kTempLeftovers);
    (void)state->list_all();
  }
  return state;
}

Result<WriteFolder> WriteFolder::open(std::string_view path) {
  auto state = State::open(path);
  if (!state) return state.error();
  return WriteFolder(std::move(*state));
}

std::string WriteFolder::spelling_of(std::string_view name) const {
  const State::Held* held = state_->look_up(name);
  return held ? held->spelling : std::string(name);
}

void WriteFolder::remember_folder(std::string_view name) {
  state_->remember(std::string(name), true);
  state_->note_own_change();
}

struct ReplacingFile::State {
  WriteFolder::State* folder = nullptr;  // the opened folder it was created through, if any
  std::string target;
  fs::path host_target;
  fs::path host_temp;  // where the data goes: a temporary name, or the target for a new file
  int fd = -1;
  // A temporary's read-only descriptor, which holds its lock (leftovers::hold_lock) until the
  // temporary has the target's name; -1 for a new file under its own name.
  int lock_fd = -1;
  bool committed = false;
  std::optional<FileTime> last_write;
  uint32_t attributes = kAttributeNormal;
  bool executable = false;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (lock_fd >= 0) ::close(lock_fd);
    if (!committed && !host_temp.empty() && ::unlink(host_temp.c_str()) == 0 && folder) {
      folder->note_own_change();
    }
  }
};

ReplacingFile::ReplacingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplacingFile::ReplacingFile(ReplacingFile&&) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&&) noexcept = default;
ReplacingFile::~ReplacingFile() = default;

const std::string& ReplacingFile::target() const { return state_->target; }

namespace {

Status creation_error(int err, std::string_view target) {
  if (err == ENOENT || err == ENOTDIR) {
    return make_error(win32::kPathNotFound, "creating " + std::string(target));
  }
  return error_from_errno(err, "creating " + std::string(target));
}

// Creates `target`, a name its folder does not hold, under its own name at the host path `host`:
// nothing is replaced, so no temporary name, rename or in-use check is needed, and the file is
// removed again unless it is committed. Null when the name exists after all (made since the
// folder was listed): that file is then replaced as any other.
Result<std::unique_ptr<ReplacingFile::State>> open_in_place(std::string_view target,
                                                            const fs::path& host) {
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::unique_ptr<ReplacingFile::State>();
    return creation_error(errno, target).error();
  }
  auto state = std::make_unique<ReplacingFile::State>();
  state->target = std::string(target);
  state->host_target = host;
  state->host_temp = host;
  state->fd = fd;
  return state;
}

// The descriptor for writing of a temporary whose lock `lock_fd` holds: a new open of that very
// file, made only once the lock is held on the file at the temporary's name.
int open_for_writing(int lock_fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(lock_fd);
  return ::open(self.c_str(), O_WRONLY | O_CLOEXEC);
}

// Opens the temporary file for `target` (a Windows path) at the host path `host`.
Result<std::unique_ptr<ReplacingFile::State>> open_temporary(std::string_view target,
                                                             const fs::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return make_error(win32::kAccessDenied, "creating " + std::string(target) + ", a folder");
  }
  auto state = std::make_unique<ReplacingFile::State>();
  state->target = std::string(target);
  state->host_target = host;
  // A dot name beside the target: the same folder, so the rename never crosses file systems.
  // A name that is taken (a leftover) gets another try, and so does a file that another writer's
  // sweep removed before this one held its lock (base/posix/lock_at_name.h). The file is created
  // read-only and locked; it is opened for writing only after that, so no writable descriptor of
  // it exists before its lock, nor after its rename (the lock is kept past it).
  int err = EEXIST;
  for (int tries = 0; tries < kTemporaryNameTries && state->fd < 0; ++tries) {
    state->host_temp = host.parent_path() / temp_name(host.filename().string());
    state->lock_fd =
        ::open(state->host_temp.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (state->lock_fd < 0) {
      err = errno;
      if (err != EEXIST) break;
      continue;
    }
    if (auto paused = fault(Operation::Lock, target, "creating"); !paused) {
      ::close(std::exchange(state->lock_fd, -1));
      (void)::unlink(state->host_temp.c_str());
      state->host_temp.clear();
      return paused.error();
    }
    (void)leftovers::hold_lock(state->lock_fd);
    if (!lock_at_name::still_at(state->lock_fd, state->host_temp,
                                lock_at_name::FinalLink::Judge)) {
      ::close(std::exchange(state->lock_fd, -1));
      continue;
    }
    state->fd = open_for_writing(state->lock_fd);
    if (state->fd < 0) {
      err = errno;
      (void)::unlink(state->host_temp.c_str());
      ::close(std::exchange(state->lock_fd, -1));
      break;
    }
  }
  if (state->fd < 0) {
    state->host_temp.clear();
    return creation_error(err, target).error();
  }
  return state;
}

}  // namespace

// A file that a process of ours holds open without delete sharing cannot be replaced, as on
// Windows (32), so the extraction's error callback sees the file in use. The host path is the one
// already mapped: mapping a new name again would list its whole folder for every file.
static Status check_not_in_use(const fs::path& host, std::string_view target) {
  return files_detail::check_share_mode_host(host, target, kAccessWrite | kAccessDelete);
}

Result<ReplacingFile> ReplacingFile::create(std::string_view target) {
  if (Status failed = fault(Operation::Create, target, "creating"); !failed) return failed.error();
  auto host = to_host(target);
  if (!host) return host.error();
  if (Status in_use = check_not_in_use(*host, target); !in_use) return in_use.error();
  auto state = open_temporary(target, *host);
  if (!state) return state.error();
  return ReplacingFile(std::move(*state));
}

Result<ReplacingFile> ReplacingFile::create(WriteFolder& folder, std::string_view name) {
  WriteFolder::State& f = *folder.state_;
  const WriteFolder::State::Held* held = f.look_up(name);
  const std::string spelling = held ? held->spelling : std::string(name);
  const std::string target = f.path + "\\" + spelling;
  const fs::path host = f.host / spelling;
  if (Status failed = fault(Operation::Create, target, "creating"); !failed) return failed.error();
  // A folder under the name (of any case) is not replaced by a file, as CreateFileW refuses it.
  if (held && held->folder) {
    return make_error(win32::kAccessDenied, "creating " + target + ", a folder");
  }
  std::unique_ptr<State> state;
  if (!held) {
    auto created = open_in_place(target, host);
    if (!created) return created.error();
    state = std::move(*created);
  }
  if (!state) {
    if (Status in_use = check_not_in_use(host, target); !in_use) return in_use.error();
    auto replacing = open_temporary(target, host);
    if (!replacing) return replacing.error();
    state = std::move(*replacing);
  }
  state->folder = &f;
  f.remember(spelling, false);
  f.note_own_change();
  return ReplacingFile(std::move(state));
}

Status ReplacingFile::write(std::span<const std::byte> bytes) {
  if (Status failed = fault(Operation::Write, state_->target, "writing"); !failed) return failed;
  if (state_->fd < 0) return make_error(win32::kInvalidHandle, "writing " + state_->target);
  while (!bytes.empty()) {
    const ssize_t put = ::write(state_->fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno, "writing " + state_->target);
    }
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

void ReplacingFile::set_last_write_time(std::chrono::system_clock::time_point time) {
  state_->last_write = std::chrono::floor<FileTime::duration>(time);
}

void ReplacingFile::set_last_write_time(FileTime time) { state_->last_write = time; }

void ReplacingFile::set_attributes(uint32_t attributes) { state_->attributes = attributes; }

void ReplacingFile::set_executable(bool executable) { state_->executable = executable; }

// Gives the closed temporary file its target's name.
static Status rename_into_place(ReplacingFile::State& s) {
  if (s.host_temp == s.host_target) {  // a new file, already under its own name
    s.committed = true;
    return {};
  }
  if (Status in_use = check_not_in_use(s.host_target, s.target); !in_use) return in_use;
  if (::rename(s.host_temp.c_str(), s.host_target.c_str()) != 0) {
    return error_from_errno(errno, "replacing " + s.target);
  }
  s.committed = true;
  if (s.folder) s.folder->note_own_change();
  return {};
}

Status ReplacingFile::commit() {
  State& s = *state_;
  if (s.fd < 0 || s.committed) return make_error(win32::kInvalidHandle, "closing " + s.target);
  if (s.last_write) {
    if (Status failed = fault(Operation::SetTime, s.target, "setting the time of"); !failed) {
      return failed;
    }
    const auto since_epoch = s.last_write->time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const timespec times[2] = {
        {.tv_sec = 0, .tv_nsec = UTIME_OMIT},
        {.tv_sec = seconds.count(),
         .tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds)
                        .count()}};
    if (::futimens(s.fd, times) != 0) return error_from_errno(errno, "setting the time of " + s.target);
  }
  if ((s.attributes & kAttributeReadOnly) || s.executable) {
    if (Status failed = fault(Operation::SetAttributes, s.target, "setting the attributes of");
        !failed) {
      return failed;
    }
    // The new file has 0666 less the umask; execute follows read, read-only drops write.
    struct stat st {};
    mode_t mode = 0;
    if (::fstat(s.fd, &st) == 0) {
      mode = st.st_mode & 0777;
      if (s.executable) mode |= (mode & 0444) >> 2;
      if (s.attributes & kAttributeReadOnly) mode &= ~mode_t{0222};
    }
    if (mode == 0 || ::fchmod(s.fd, mode) != 0) {
      return error_from_errno(errno, "setting the attributes of " + s.target);
    }
  }
  if (Status failed = fault(Operation::Commit, s.target, "closing"); !failed) return failed;
  // The file is closed for writing before it takes its name; its read-only lock descriptor keeps
  // the temporary's lock until the rename is done.
  const int closed = ::close(s.fd);
  s.fd = -1;
  Status done = closed != 0 ? error_from_errno(errno, "closing " + s.target) : rename_into_place(s);
  if (s.lock_fd >= 0) ::close(std::exchange(s.lock_fd, -1));
  return done;
}

}  // namespace platform::file_writer
