// Named mutexes as lock files: <root>/locks/user-<uid>/<name>.lock, one per name, never removed.
// Open-file-description locks on three bytes of it: byte 0 marks that a holder has the name
// open (shared; taken exclusively for a moment by the creator to learn that nobody else has),
// byte 1 is ownership. They belong to the open file, so threads and processes compete alike,
// and a holder that dies releases both.
#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/errors.h"
#include "platform/machine.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnerByte = 1;

// Byte-range lock on one byte; `wait` blocks. Returns 0 or errno.
int lock_byte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The file name of a mutex name: safe characters kept, others as %XX, long names hashed.
std::string file_name_for(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '{' || c == '}') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  if (out.size() > 180) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    out = out.substr(0, 160) + "#" + std::to_string(hash);
  }
  return out + ".lock";
}

Result<fs::path> lock_file_path(std::string_view name) {
  // "Local\X" and "X" are one name; "Global\X" another. All of them are this user's own: no
  // other user can open the files and hold a name to keep this user's programs waiting.
  std::string kind = "local-";
  if (name.starts_with("Global\\")) {
    kind = "global-";
    name.remove_prefix(7);
  } else if (name.starts_with("Local\\")) {
    name.remove_prefix(6);
  }
  if (name.empty() || name.find('\\') != std::string_view::npos) {
    return make_error(win32::kInvalidName, "the mutex name is not valid");
  }
  auto machine = Machine::current();
  if (!machine) return machine.error();
  const fs::path dir = (*machine)->root() / "locks" / ("user-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that another user owns, or that is a link, could let them hold or replace our locks.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return error_from_errno(errno, "checking the lock folder");
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return make_error(win32::kAccessDenied, "the lock folder is not this user's own");
  }
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return error_from_errno(ec.value(), "making the lock folder private");
  return dir / (kind + file_name_for(name));
}

}  // namespace

struct NamedMutex::State {
  int fd = -1;
  std::string name;
  bool existed = false;
  bool owned = false;
  ~State() {
    if (fd >= 0) ::close(fd);  // releases both locks
  }
};

NamedMutex::NamedMutex(std::unique_ptr<State> state) : state_(std::move(state)) {}
NamedMutex::NamedMutex(NamedMutex&&) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&&) noexcept = default;
NamedMutex::~NamedMutex() = default;

namespace {

Result<std::unique_ptr<NamedMutex::State>> open_state(std::string_view name) {
  auto path = lock_file_path(name);
  if (!path) return path.error();
  auto state = std::make_unique<NamedMutex::State>();
  state->name = std::string(name);
  state->fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->fd < 0) return error_from_errno(errno, "opening the mutex " + state->name);
  return state;
}

}  // namespace

Result<NamedMutex> NamedMutex::create(std::string_view name, bool initial_owner) {
  auto state = open_state(name);
  if (!state) return state.error();
  const int fd = (*state)->fd;
  // Nobody else has the name open exactly when the exclusive lock is free; turning it into the
  // shared one is a single atomic change, so two creators never both see "new".
  if (lock_byte(fd, kPresenceByte, F_WRLCK, false) == 0) {
    if (int err = lock_byte(fd, kPresenceByte, F_RDLCK, true)) {
      return error_from_errno(err, "opening the mutex");
    }
  } else {
    (*state)->existed = true;
    if (int err = lock_byte(fd, kPresenceByte, F_RDLCK, true)) {
      return error_from_errno(err, "opening the mutex");
    }
  }
  NamedMutex mutex(std::move(*state));
  if (initial_owner && !mutex.state_->existed) (void)mutex.try_lock();
  return mutex;
}

Result<NamedMutex> NamedMutex::open(std::string_view name) {
  auto state = open_state(name);
  if (!state) return state.error();
  const int fd = (*state)->fd;
  if (lock_byte(fd, kPresenceByte, F_WRLCK, false) == 0) {
    return make_error(win32::kFileNotFound, "no process has the mutex " + std::string(name));
  }
  if (int err = lock_byte(fd, kPresenceByte, F_RDLCK, true)) {
    return error_from_errno(err, "opening the mutex");
  }
  (*state)->existed = true;
  return NamedMutex(std::move(*state));
}

bool NamedMutex::already_existed() const { return state_->existed; }
const std::string& NamedMutex::name() const { return state_->name; }
bool NamedMutex::owned() const { return state_->owned; }

bool NamedMutex::try_lock() {
  if (state_->owned) return false;
  state_->owned = lock_byte(state_->fd, kOwnerByte, F_WRLCK, false) == 0;
  return state_->owned;
}

Status NamedMutex::lock(std::chrono::milliseconds timeout) {
  if (state_->owned) return make_error(win32::kBusy, "the mutex is already owned by this object");
  if (timeout.count() < 0) {
    if (int err = lock_byte(state_->fd, kOwnerByte, F_WRLCK, true)) {
      return error_from_errno(err, "taking the mutex " + state_->name);
    }
    state_->owned = true;
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return make_error(win32::kWaitTimeout, "waiting for the mutex " + state_->name);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return {};
}

Status NamedMutex::unlock() {
  if (!state_->owned) return make_error(win32::kNotOwner, "releasing the mutex " + state_->name);
  lock_byte(state_->fd, kOwnerByte, F_UNLCK, false);
  state_->owned = false;
  return {};
}

}  // namespace platform
