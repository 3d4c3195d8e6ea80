// Share modes as open-file-description locks: bit i of an access mask holds byte kBase + i, bit i
// of the denied sharing holds byte kBase + 3 + i, far beyond any file's end.
#include "files/share_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "files/file_host.h"
#include "platform/errors.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform {

namespace files_detail {

namespace {

// Six bytes are used in all: access bit 1 holds byte kBase + 1, and a denied bit 1 holds byte
// kBase + 4.
constexpr off_t kBase = off_t{1} << 62;
constexpr int kBits = 3;

off_t access_byte(int bit) { return kBase + bit; }
off_t deny_byte(int bit) { return kBase + kBits + bit; }

// A shared lock, so any number of descriptions can hold the same bit at once. It belongs to the
// open file description and goes when that description is closed.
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
  // Asking about a write lock reports any lock another description holds, since a write lock would
  // clash even with shared ones. A failed query counts as no holder.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// For access write (bit 1) and share read only (bit 0), this looks for a holder denying write,
// then for holders of write or of bit 2.
bool conflicts(int fd, uint32_t access, uint32_t share) {
  for (int bit = 0; bit < kBits; ++bit) {
    const uint32_t mask = 1u << bit;
    if ((access & mask) && held_elsewhere(fd, deny_byte(bit))) return true;
    if (!(share & mask) && held_elsewhere(fd, access_byte(bit))) return true;
  }
  return false;
}

// Bytes taken before a failure stay held until lock_fd is closed.
bool hold_mode(int fd, uint32_t access, uint32_t share) {
  for (int bit = 0; bit < kBits; ++bit) {
    const uint32_t mask = 1u << bit;
    if ((access & mask) && !hold_byte(fd, access_byte(bit))) return false;
    if (!(share & mask) && !hold_byte(fd, deny_byte(bit))) return false;
  }
  return true;
}

}  // namespace

bool take_share_mode(int lock_fd, uint32_t access, uint32_t share) {
  return hold_mode(lock_fd, access, share) && !conflicts(lock_fd, access, share);
}

Error sharing_violation(std::string_view path) {
  return make_error(win32::kSharingViolation, fmt::format("opening {}", path));
}

// This descriptor holds no byte, so it only looks at others' locks. A file that cannot be opened,
// or is not a regular file, is never refused.
Status check_share_mode_host(const std::filesystem::path& host, std::string_view path,
                             uint32_t access, uint32_t share) {
  const int fd =
      retry_eintr([&] { return ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return {};
  struct stat info {};
  const bool busy =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && conflicts(fd, access, share);
  ::close(fd);
  if (busy) return sharing_violation(path);
  return {};
}

}  // namespace files_detail

Status check_share_mode(std::string_view path, uint32_t access, uint32_t share) {
  auto host = to_host(path);
  if (!host) return {};
  return files_detail::check_share_mode_host(*host, path, access, share);
}

}  // namespace platform
