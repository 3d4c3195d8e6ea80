// An open file: reads, positioned writes, lengths, flushes and duplicates.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "files/file_host.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform {

namespace files_detail {

// Keeps the mapping error's code and puts the operation and path before its message, for example
// "open C:\a: <message>".
Result<std::filesystem::path> host_path(std::string_view operation, std::string_view path) {
  auto host = to_host(path);
  if (!host) {
    return Error{host.error().code,
                 std::string(operation) + " " + std::string(path) + ": " + host.error().message};
  }
  return std::move(host).value();
}

// An empty path leaves only the operation as context, as the File methods below pass "".
Error failure(int err, std::string_view operation, std::string_view path) {
  std::string context(operation);
  if (!path.empty()) context += " " + std::string(path);
  return error_from_errno(err, context);
}

}  // namespace files_detail

using files_detail::failure;
using files_detail::retry_eintr;

// A File holds up to two descriptors; -1 marks one that is not held. A moved-from File holds
// neither, so its close does nothing.
File::File(File&& other) noexcept
    : data_fd_(std::exchange(other.data_fd_, -1)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closing first releases this File's own descriptors before it takes the other's. The
    // self-check keeps a self-move from closing them.
    close();
    data_fd_ = std::exchange(other.data_fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

void File::close() {
  if (data_fd_ >= 0) ::close(std::exchange(data_fd_, -1));
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

Result<size_t> File::read(std::span<std::byte> buffer) {
  // A single read can return fewer bytes than the buffer holds; 0 means end of file.
  ssize_t got = retry_eintr([&] { return ::read(data_fd_, buffer.data(), buffer.size()); });
  if (got < 0) return failure(errno, "read", "");
  return static_cast<size_t>(got);
}

Status File::write_all(std::span<const std::byte> bytes) {
  // write can take fewer bytes than it was given, so the span advances by what was taken until
  // nothing is left.
  while (!bytes.empty()) {
    ssize_t put = retry_eintr([&] { return ::write(data_fd_, bytes.data(), bytes.size()); });
    if (put < 0) return failure(errno, "write", "");
    bytes = bytes.subspan(static_cast<size_t>(put));
  }
  return {};
}

// pwrite leaves the descriptor's file offset alone. The offset advances with each partial write,
// so the bytes land contiguously.
Status File::write_at(uint64_t offset, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t put = retry_eintr(
        [&] { return ::pwrite(data_fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
    if (put < 0) return failure(errno, "write", "");
    bytes = bytes.subspan(static_cast<size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return {};
}

Status File::set_length(uint64_t length) {
  struct stat info {};
  if (::fstat(data_fd_, &info) != 0) return failure(errno, "set end of file", "");
  const auto target = static_cast<off_t>(length);
  // Shrinking the file, or a length of 0, truncates it. Growing goes to fallocate, which reserves
  // blocks 0..length.
  if (target < info.st_size || length == 0) {
    if (retry_eintr([&] { return ::ftruncate(data_fd_, target); }) != 0) {
      return failure(errno, "set end of file", "");
    }
    return {};
  }
  // Reserving the blocks also extends the file; file systems that cannot reserve are sized only.
  if (retry_eintr([&] { return ::fallocate(data_fd_, 0, 0, target); }) == 0) return {};
  const int err = errno;
  // Only a missing fallocate feature falls back to ftruncate. Any other failure is returned,
  // including running out of space.
  if (err != EOPNOTSUPP && err != ENOSYS) return failure(err, "reserve space", "");
  if (retry_eintr([&] { return ::ftruncate(data_fd_, target); }) != 0) {
    return failure(errno, "set end of file", "");
  }
  return {};
}

Status File::sync() {
  if (retry_eintr([&] { return ::fsync(data_fd_); }) != 0) return failure(errno, "flush", "");
  return {};
}

Status File::start_writeback() {
  // Write-out is only started, never awaited. EINVAL and ESPIPE, given by descriptors or file
  // systems without this call, count as success.
  if (::sync_file_range(data_fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
      errno != ESPIPE) {
    return failure(errno, "start write-out", "");
  }
  return {};
}

Result<uint64_t> File::size() const {
  struct stat info {};
  // Uses the lock descriptor when the data descriptor is closed, as after keep_holds_only.
  if (::fstat(data_fd_ >= 0 ? data_fd_ : lock_fd_, &info) != 0) {
    return failure(errno, "query size", "");
  }
  return static_cast<uint64_t>(info.st_size);
}

Result<File> File::duplicate() const {
  // Each held descriptor is duplicated with close-on-exec, and one not held stays -1. If a
  // duplicate fails, copy's destructor closes those already made.
  File copy;
  for (auto [from, to] :
       {std::pair{data_fd_, &copy.data_fd_}, std::pair{lock_fd_, &copy.lock_fd_}}) {
    if (from < 0) continue;
    *to = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (*to < 0) return failure(errno, "duplicate handle", "");
  }
  return copy;
}

// Closes the data descriptor and hands the lock descriptor to a new File, leaving this one empty.
// The lock stays held without the data being open.
File File::keep_holds_only() {
  if (data_fd_ >= 0) ::close(std::exchange(data_fd_, -1));
  return File(-1, std::exchange(lock_fd_, -1));
}

// An unmappable path counts as held. So does an open failure other than a missing file, such as
// ELOOP from O_NOFOLLOW on a link. A missing file is not held.
bool part_file_held(std::string_view path) {
  auto host = to_host(path);
  if (!host) return true;
  const int fd = retry_eintr(
      [&] { return ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); });
  if (fd < 0) return errno != ENOENT && errno != ENOTDIR;
  // A shared probe: it meets the holder's exclusive lock and leaves other probes alone.
  const bool held = retry_eintr([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0;
  ::close(fd);
  return held;
}

}  // namespace platform
