// The open-file half of the storage facility: part files, reads, positioned writes, flushes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/storage.h"
#include "volumes/storage_internal.h"

namespace platform::storage {

namespace detail {

// Maps a Windows path to its host path. On failure the mapping error keeps its code, and the
// operation and path are put in front of its message, as in "open C:\x: message".
Result<std::filesystem::path> host_path(std::string_view operation, std::string_view path) {
  auto host = to_host(path);
  if (!host) {
    return Error{host.error().code,
                 std::string(operation) + " " + std::string(path) + ": " + host.error().message};
  }
  return std::move(host).value();
}

Error failure(int err, std::string_view operation, std::string_view path) {
  std::string context(operation);
  // An empty path adds nothing to the context, which is what File's own methods pass.
  if (!path.empty()) context += " " + std::string(path);
  return error_from_errno(err, context);
}

}  // namespace detail

using detail::failure;
using detail::host_path;
using detail::retry_eintr;

// Lets this file build a File from a descriptor and read the descriptor back.
struct FileAccess {
  static File wrap(int fd) { return File(fd); }
  static int fd(const File& file) { return file.fd_; }
};

// A moved-from File holds -1, so its destructor and close do nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Self-assignment is skipped, so the descriptor is not closed and then taken back.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

void File::close() {
  // The descriptor is set to -1 before it is closed, so a second close does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<size_t> File::read(std::span<std::byte> buffer) {
  // This is a single read, so fewer bytes than the buffer holds may come back; 0 means end of
  // file.
  ssize_t got = retry_eintr([&] { return ::read(fd_, buffer.data(), buffer.size()); });
  if (got < 0) return failure(errno, "read", "");
  return static_cast<size_t>(got);
}

Status File::write_all(std::span<const std::byte> bytes) {
  // Loops over short writes until every byte is written, with EINTR retried by retry_eintr.
  while (!bytes.empty()) {
    ssize_t put = retry_eintr([&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (put < 0) return failure(errno, "write", "");
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

Status File::write_at(uint64_t offset, std::span<const std::byte> bytes) {
  // Works like write_all but at an explicit offset that advances by each short write. pwrite
  // leaves the descriptor's file position unchanged.
  while (!bytes.empty()) {
    ssize_t put = retry_eintr(
        [&] { return ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (put < 0) return failure(errno, "write", "");
    bytes = bytes.subspan(static_cast<size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return {};
}

Status File::set_length(uint64_t length) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return failure(errno, "set end of file", "");
  const auto target = static_cast<off_t>(length);
  // Shrinking, and a length of 0, are done by truncation alone. Growing, or an equal non-zero
  // length, reserves blocks with fallocate.
  if (target < info.st_size || length == 0) {
    if (retry_eintr([&] { return ::ftruncate(fd_, target); }) != 0) {
      return failure(errno, "set end of file", "");
    }
    return {};
  }
  // Reserving the blocks also extends the file; file systems that cannot reserve are sized only.
  if (retry_eintr([&] { return ::fallocate(fd_, 0, 0, target); }) == 0) return {};
  // errno is copied before another call can overwrite it. Only EOPNOTSUPP or ENOSYS lead to plain
  // ftruncate, and any other reserve failure is returned.
  const int err = errno;
  if (err != EOPNOTSUPP && err != ENOSYS) return failure(err, "reserve space", "");
  if (retry_eintr([&] { return ::ftruncate(fd_, target); }) != 0) {
    return failure(errno, "set end of file", "");
  }
  return {};
}

Status File::sync() {
  if (retry_eintr([&] { return ::fsync(fd_); }) != 0) return failure(errno, "flush", "");
  return {};
}

Status File::start_writeback() {
  // Only starts writing dirty pages out and does not wait for them; EINVAL and ESPIPE are not
  // treated as failures.
  if (::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
      errno != ESPIPE) {
    return failure(errno, "start write-out", "");
  }
  return {};
}

Result<uint64_t> File::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return failure(errno, "query size", "");
  return static_cast<uint64_t>(info.st_size);
}

Result<File> File::duplicate() const {
  // The copy gets its own close-on-exec descriptor on the same open file description, so it shares
  // the offset and any flock lock.
  int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failure(errno, "duplicate handle", "");
  return FileAccess::wrap(copy);
}

namespace {

Result<File> open_at(const std::filesystem::path& host, std::string_view operation,
                     std::string_view path, int flags) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link. Mode 0644 applies
  // only when O_CREAT creates the file.
  int fd = retry_eintr([&] { return ::open(host.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644); });
  if (fd < 0) return failure(errno, operation, path);
  File file = FileAccess::wrap(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(errno, operation, path);
  // A directory can be opened read-only, so it is rejected afterwards as EISDIR; returning closes
  // the descriptor held by file.
  if (S_ISDIR(info.st_mode)) return failure(EISDIR, operation, path);
  return file;
}

Result<File> open_host(std::string_view operation, std::string_view path, int flags) {
  auto host = host_path(operation, path);
  if (!host) return host.error();
  return open_at(*host, operation, path, flags);
}

}  // namespace

Result<File> open_for_append(std::string_view path) {
  // The mapping has checked that a link at this name leads to a place inside the machine; the
  // file is opened where the link leads, so a link swapped in afterwards is still not followed.
  auto host = host_path("open", path);
  if (!host) return host.error();
  std::error_code ec;
  // weakly_canonical resolves links in the existing part of the path, so the name handed to
  // open_at is no longer a link and O_NOFOLLOW applies to the real file.
  const std::filesystem::path real = std::filesystem::weakly_canonical(*host, ec);
  if (ec) return failure(ec.value(), "open", path);
  return open_at(real, "open", path, O_WRONLY | O_CREAT | O_APPEND);
}

Result<File> open_for_read(std::string_view path) {
  auto file = open_host("open", path, O_RDONLY);
  // The result of the sequential-read hint is ignored.
  if (file) ::posix_fadvise(FileAccess::fd(*file), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

Result<File> open_part_file(std::string_view path) {
  auto file = open_host("open part file", path, O_RDWR | O_CREAT);
  if (!file) return file;
  // The lock belongs to the open file description, so duplicates share it and the last close
  // releases it; a second writer finds it held, as a second CreateFile without write sharing would.
  if (retry_eintr([&] { return ::flock(FileAccess::fd(*file), LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    // A lock held through another open file description is reported as EBUSY instead of
    // EWOULDBLOCK, and returning closes this descriptor.
    return failure(err == EWOULDBLOCK ? EBUSY : err, "open part file", path);
  }
  return file;
}

Result<File> create_new_file(std::string_view path) {
  // O_EXCL makes creation fail when the name already exists.
  return open_host("create", path, O_WRONLY | O_CREAT | O_EXCL);
}

Result<std::string> read_file(std::string_view path) {
  auto file = open_for_read(path);
  if (!file) return file.error();
  std::string content;
  // Reads 64 KiB at a time and stops when a read returns 0.
  char buffer[65536];
  for (;;) {
    auto got = file->read(std::as_writable_bytes(std::span(buffer)));
    if (!got) return got.error();
    if (*got == 0) return content;
    content.append(buffer, *got);
  }
}

Result<uint64_t> allocation_size(std::string_view path) {
  auto file = open_host("query allocation size", path, O_RDONLY);
  if (!file) return file.error();
  struct stat info {};
  if (::fstat(FileAccess::fd(*file), &info) != 0)
    return failure(errno, "query allocation size", path);
  // st_blocks counts 512-byte units whatever the file system's block size. A 1-byte file stored in
  // one 4096-byte block has 8 of them and reports 4096.
  return static_cast<uint64_t>(info.st_blocks) * 512u;
}

}  // namespace platform::storage
