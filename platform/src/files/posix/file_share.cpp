/*
 * Emulates Windows sharing modes on the host with open-file-description byte-range locks on bytes
 * at offset 2^62 and up, beyond any real data. An open takes a shared lock on one byte for each
 * access bit it asks for and one byte for each sharing bit it withholds. It then tests whether any
 * other description holds the opposite byte. A File keeps two descriptors: a data one, opened with
 * the requested access, and a read-only one that carries the locks and answers size, so the locks
 * last exactly as long as the File. check and check_host only look: they open, test for conflicts
 * and close, holding nothing.
 */
#include "platform/file_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "files/file_locate.h"
#include "files/file_share_host.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/paths.h"

namespace platform::file_share {

namespace {

// Bit i of an access mask holds byte kBase + i; bit i of the denied sharing holds kBase + 3 + i.
constexpr off_t kBase = off_t{1} << 62;
// Three bits give six bytes: for bit 1, the access byte is kBase + 1 and the deny byte is kBase +
// 4.
constexpr int kBits = 3;

off_t access_byte(int bit) { return kBase + bit; }
off_t deny_byte(int bit) { return kBase + kBits + bit; }

template <class Call>
int retry_eintr(Call call) {
  for (;;) {
    const int result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// A shared read lock: any number of opens can hold the same byte, because conflicts are found by
// testing, not by a lock failing. OFD locks belong to the description, so closing lock_fd releases
// them, and two opens in one process do see each other.
bool hold_byte(int fd, off_t at) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return retry_eintr([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); }) == 0;
}

// Whether another open file description holds the byte (this one's own locks never show).
bool held_elsewhere(int fd, off_t at) {
  // Asking about a write lock finds any lock, read or write, that another description holds; a
  // failed query counts as not held.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// Per bit, an access is refused when someone denies it, and withheld sharing is refused when
// someone already has that access. For example, access bit 0 without share bit 2 conflicts when
// deny byte 0 or access byte 2 is held elsewhere.
bool conflicts(int fd, uint32_t access, uint32_t share) {
  for (int bit = 0; bit < kBits; ++bit) {
    const uint32_t mask = 1u << bit;
    if ((access & mask) && held_elsewhere(fd, deny_byte(bit))) return true;
    if (!(share & mask) && held_elsewhere(fd, access_byte(bit))) return true;
  }
  return false;
}

// Takes exactly the bytes that conflicts tests in others. Bytes held before a failure are released
// when the File that owns lock_fd closes.
bool hold_mode(int fd, uint32_t access, uint32_t share) {
  for (int bit = 0; bit < kBits; ++bit) {
    const uint32_t mask = 1u << bit;
    if ((access & mask) && !hold_byte(fd, access_byte(bit))) return false;
    if (!(share & mask) && !hold_byte(fd, deny_byte(bit))) return false;
  }
  return true;
}

Error sharing_violation(std::string_view path) {
  return make_error(win32::kSharingViolation, fmt::format("opening {}", path));
}

// Access with neither the read nor the write bit, e.g. delete alone, opens the data read-only.
int open_flags(uint32_t access) {
  const bool reads = access & kAccessRead;
  const bool writes = access & kAccessWrite;
  if (reads && writes) return O_RDWR;
  return writes ? O_WRONLY : O_RDONLY;
}

// What the disposition refuses before anything is opened.
Status check_disposition(const OpenOptions& options, bool exists, bool read_only,
                         std::string_view path) {
  // The order sets the error: CreateNew on an existing file, then a missing file that must exist,
  // then writing or truncating a read-only file.
  const Disposition d = options.disposition;
  if (exists && d == Disposition::CreateNew) {
    return make_error(win32::kFileExists, fmt::format("creating {}", path));
  }
  if (!exists && (d == Disposition::OpenExisting || d == Disposition::TruncateExisting)) {
    return make_error(win32::kFileNotFound, fmt::format("opening {}", path));
  }
  const bool truncates = d == Disposition::CreateAlways || d == Disposition::TruncateExisting;
  if (exists && read_only && ((options.access & kAccessWrite) || truncates)) {
    return make_error(win32::kAccessDenied, fmt::format("opening the read-only file {}", path));
  }
  return {};
}

}  // namespace

File::File(File&& other) noexcept
    : data_fd_(std::exchange(other.data_fd_, -1)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    data_fd_ = std::exchange(other.data_fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

// Both descriptors are reset to -1, so closing again, or destroying after close, does nothing.
void File::close() {
  if (data_fd_ >= 0) ::close(data_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  data_fd_ = -1;
  lock_fd_ = -1;
}

Result<size_t> File::read(std::span<std::byte> buffer) {
  // data_fd_ is -1 after close or a move.
  if (data_fd_ < 0) return make_error(win32::kAccessDenied, "reading a file opened without data");
  for (;;) {
    // A result of 0 means end of file; EINTR is retried.
    const ssize_t got = ::read(data_fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return error_from_errno(errno, "reading a file");
  }
}

Status File::write_all(std::span<const std::byte> bytes) {
  if (data_fd_ < 0) return make_error(win32::kAccessDenied, "writing a file opened without data");
  // Short writes continue from where the last write stopped until every byte is written.
  while (!bytes.empty()) {
    const ssize_t put = ::write(data_fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return error_from_errno(errno, "writing a file");
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

Result<uint64_t> File::size() const {
  struct stat info {};
  // The size comes from the lock descriptor, which every open File keeps.
  if (lock_fd_ < 0 || ::fstat(lock_fd_, &info) != 0) {
    return make_error(win32::kInvalidHandle, "the size of a closed file");
  }
  return static_cast<uint64_t>(info.st_size);
}

Result<File> open(std::string_view path, const OpenOptions& options) {
  auto located = files_detail::locate(path);
  if (!located) return located.error();
  if (!located->parent_exists) return make_error(win32::kPathNotFound, fmt::format("opening {}", path));
  auto host = to_host(located->windows);  // a link is followed, never out of the machine
  if (!host) return host.error();
  struct stat info {};
  const bool exists = ::stat(host->c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    return make_error(win32::kAccessDenied, fmt::format("opening the folder {}", path));
  }
  if (options.access & kAccessWrite) {
    if (const uint32_t code = file_faults::check(file_faults::Operation::Create, path)) {
      return make_error(code, fmt::format("opening {}", path));
    }
  }
  // Read-only means that no write permission bit is set for anyone.
  const bool read_only = exists && (info.st_mode & 0222) == 0;
  if (auto refused = check_disposition(options, exists, read_only, path); !refused) {
    return refused.error();
  }
  int flags = O_CLOEXEC | open_flags(options.access);
  // O_EXCL makes a file created between the stat and this open fail with EEXIST, reported as
  // kFileExists.
  if (!exists) flags |= O_CREAT | O_EXCL;
  const int data_fd = retry_eintr([&] { return ::open(host->c_str(), flags, 0666); });
  if (data_fd < 0) {
    if (errno == EEXIST) return make_error(win32::kFileExists, fmt::format("creating {}", path));
    return files_detail::host_error(errno, "opening", path);
  }
  const int lock_fd = retry_eintr([&] { return ::open(host->c_str(), O_RDONLY | O_CLOEXEC); });
  // The File owns both descriptors from here, so each later return closes them.
  File file(data_fd, lock_fd);
  if (lock_fd < 0) return files_detail::host_error(errno, "opening", path);
  // Holding first and looking second means two racing opens can both fail, never both succeed.
  if (!hold_mode(lock_fd, options.access, options.share) ||
      conflicts(lock_fd, options.access, options.share)) {
    return sharing_violation(path);
  }
  const Disposition d = options.disposition;
  // Truncation comes after the locks, so a refused open leaves the content intact. ftruncate fails
  // on a descriptor opened without write access, so truncate by path is the second try.
  if (exists && (d == Disposition::CreateAlways || d == Disposition::TruncateExisting) &&
      ::ftruncate(data_fd, 0) != 0 && ::truncate(host->c_str(), 0) != 0) {
    return files_detail::host_error(errno, "truncating", path);
  }
  return file;
}

namespace detail {

Status check_host(const std::filesystem::path& host, std::string_view path, uint32_t access,
                  uint32_t share) {
  // O_NONBLOCK keeps an open of a FIFO from waiting. A path that cannot be opened, or is not a
  // regular file, reports no conflict.
  const int fd = retry_eintr([&] { return ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return {};
  struct stat info {};
  const bool busy = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && conflicts(fd, access, share);
  ::close(fd);
  if (busy) return sharing_violation(path);
  return {};
}

}  // namespace detail

// A path that cannot be mapped to the host reports no conflict.
Status check(std::string_view path, uint32_t access, uint32_t share) {
  auto host = to_host(path);
  if (!host) return {};
  return detail::check_host(*host, path, access, share);
}

}  // namespace platform::file_share
