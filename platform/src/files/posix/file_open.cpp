// open_file: CreateFileW with a share mode, or the download engine's plain open without one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/posix/lock_at_name.h"
#include "files/file_host.h"
#include "files/file_locate.h"
#include "files/share_mode.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform {

struct FileAccess {
  static File wrap(int data_fd, int lock_fd) { return File(data_fd, lock_fd); }
  static void attach_data(File& file, int data_fd) { file.data_fd_ = data_fd; }
  static int data_fd(const File& file) { return file.data_fd_; }
  static int lock_fd(const File& file) { return file.lock_fd_; }
};

namespace {

using files_detail::failure;
using files_detail::retry_eintr;

int access_flags(uint32_t access) {
  const bool reads = access & kAccessRead;
  const bool writes = access & kAccessWrite;
  if (reads && writes) return O_RDWR;
  return writes ? O_WRONLY : O_RDONLY;
}

int link_flags(const OpenOptions& options) {
  return options.final_link == FinalLink::Refuse ? O_NOFOLLOW : 0;
}

// The part-file lock belongs to the open file description of the read-only lock descriptor, so
// duplicates share it and the last close releases it; a second writer finds it held, as a second
// CreateFile without write sharing would. Held there rather than on the data descriptor, it can
// outlive the handle for writing (File::keep_holds_only).
Status take_writer_lock(int lock_fd, std::string_view operation, std::string_view path) {
  if (retry_eintr([&] { return ::flock(lock_fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    return failure(err == EWOULDBLOCK ? EBUSY : err, operation, path);
  }
  return {};
}

// The fault hook's look at an open that takes the writer lock, between its open and its locks.
Status before_locks(const OpenOptions& options, std::string_view operation, std::string_view path) {
  if (!options.writer_lock) return {};
  if (const uint32_t code = file_faults::check(file_faults::Operation::Lock, path)) {
    return make_error(code, fmt::format("{} {}", operation, path));
  }
  return {};
}

// An open that holds locks opens the file read-only first, takes its locks on that descriptor
// and looks that it is the file at the name; only then does it open the file for what it asked
// (open_data_descriptor). No writable descriptor exists before the locks: a run paused in between
// can neither write into a file another run took over and published, nor keep that file from
// being started (a program open for writing anywhere cannot be executed). The read-only open
// creates the file as the disposition says (creating needs no write access); truncating waits
// for the descriptor that may write.
int lock_open_flags(int flags) { return (flags & ~(O_ACCMODE | O_TRUNC | O_APPEND)) | O_RDONLY; }

// The descriptor for reading and writing of the file that `lock_fd` holds locked: a new open of
// that very file (not of its name, which may already name another), with the access asked for.
Status open_data_descriptor(File& file, const OpenOptions& options, std::string_view operation,
                            std::string_view path) {
  const std::string self = fmt::format("/proc/self/fd/{}", FileAccess::lock_fd(file));
  int flags = O_CLOEXEC | access_flags(options.access);
  if (options.append) flags |= O_APPEND;
  const int data_fd = retry_eintr([&] { return ::open(self.c_str(), flags); });
  if (data_fd < 0) return files_detail::host_error(errno, operation, path);
  FileAccess::attach_data(file, data_fd);
  return {};
}

// What the disposition refuses before anything is opened.
Status check_disposition(const OpenOptions& options, bool exists, bool read_only,
                         std::string_view path) {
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

bool truncates(Disposition d) {
  return d == Disposition::CreateAlways || d == Disposition::TruncateExisting;
}

// A file opened and locked, and the host name it was opened at.
struct Held {
  File file;
  std::filesystem::path named;
  lock_at_name::FinalLink link = lock_at_name::FinalLink::Follow;
};

bool still_named(const Held& held) {
  return lock_at_name::still_at(FileAccess::lock_fd(held.file), held.named, held.link);
}

// CreateFileW in full, once: the folder must exist, a folder or a read-only file refuses
// writing, the fault hook is asked, and the share mode is held and checked.
Result<Held> open_with_share_mode_once(std::string_view path, const OpenOptions& options) {
  auto located = files_detail::locate(path);
  if (!located) return located.error();
  if (!located->parent_exists) {
    return make_error(win32::kPathNotFound, fmt::format("opening {}", path));
  }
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
  const bool read_only = exists && (info.st_mode & 0222) == 0;
  if (auto refused = check_disposition(options, exists, read_only, path); !refused) {
    return refused.error();
  }
  const std::filesystem::path& at = options.final_link == FinalLink::Refuse ? located->host : *host;
  int flags = lock_open_flags(O_CLOEXEC | link_flags(options));
  if (!exists) flags |= O_CREAT | O_EXCL;
  const int lock_fd = retry_eintr([&] { return ::open(at.c_str(), flags, 0666); });
  if (lock_fd < 0) {
    if (errno == EEXIST) return make_error(win32::kFileExists, fmt::format("creating {}", path));
    return files_detail::host_error(errno, "opening", path);
  }
  // The modes are held on the file this open has, not on whatever the name holds a moment later.
  File file = FileAccess::wrap(-1, lock_fd);
  if (auto paused = before_locks(options, "opening", path); !paused) return paused.error();
  if (!files_detail::take_share_mode(lock_fd, options.access, *options.share)) {
    return files_detail::sharing_violation(path);
  }
  if (options.writer_lock) {
    if (auto locked = take_writer_lock(lock_fd, "opening", path); !locked) return locked.error();
  }
  const auto link = options.final_link == FinalLink::Refuse ? lock_at_name::FinalLink::Judge
                                                            : lock_at_name::FinalLink::Follow;
  return Held{.file = std::move(file), .named = located->host, .link = link};
}

// What follows the locks once they are on the file at the name: the descriptor for what the open
// asked, then the truncation the disposition asks, so that neither reaches a file another writer
// replaced.
Result<File> open_held_data(Held held, const OpenOptions& options, std::string_view operation,
                            std::string_view path) {
  if (auto opened = open_data_descriptor(held.file, options, operation, path); !opened) {
    return opened.error();
  }
  if (truncates(options.disposition) && ::ftruncate(FileAccess::data_fd(held.file), 0) != 0 &&
      ::truncate(held.named.c_str(), 0) != 0) {
    return files_detail::host_error(errno, "truncating", path);
  }
  return std::move(held.file);
}

// The open above until what it holds is the file at the name (base/posix/lock_at_name.h).
Result<File> open_with_share_mode(std::string_view path, const OpenOptions& options) {
  auto held = lock_at_name::open_and_lock_at(
      [&] { return open_with_share_mode_once(path, options); }, still_named,
      files_detail::sharing_violation(path));
  if (!held) return held.error();
  return open_held_data(std::move(*held), options, "opening", path);
}

int disposition_flags(Disposition d) {
  switch (d) {
    case Disposition::CreateNew: return O_CREAT | O_EXCL;
    case Disposition::CreateAlways: return O_CREAT | O_TRUNC;
    case Disposition::OpenExisting: return 0;
    case Disposition::OpenAlways: return O_CREAT;
    case Disposition::TruncateExisting: return O_TRUNC;
  }
  return 0;
}

std::string_view operation_of(const OpenOptions& options) {
  if (options.writer_lock) return "open part file";
  if (options.disposition == Disposition::CreateNew) return "create";
  return "open";
}

// Where a plain open goes: the mapped name itself, or where a link at it leads (the mapping has
// checked that such a link stays inside the machine; the file is opened at the place it leads,
// so a link swapped in afterwards is still not followed).
Result<std::filesystem::path> plain_target(std::string_view path, const OpenOptions& options,
                                           std::string_view operation) {
  auto host = files_detail::host_path(operation, path);
  if (!host || options.final_link == FinalLink::Refuse) return host;
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(*host, ec);
  if (ec) return failure(ec.value(), operation, path);
  return real;
}

// The download engine's open of its own files, once: no share mode, the host's errors. With the
// writer lock it opens read-only and takes the lock (lock_open_flags); without, it opens for
// what it asked at once.
Result<Held> open_plain_once(std::string_view path, const OpenOptions& options,
                             std::string_view operation) {
  auto target = plain_target(path, options, operation);
  if (!target) return target.error();
  int flags = O_CLOEXEC | O_NOFOLLOW | access_flags(options.access) |
              disposition_flags(options.disposition);
  if (options.append) flags |= O_APPEND;
  if (options.writer_lock) flags = lock_open_flags(flags);
  const int fd = retry_eintr([&] { return ::open(target->c_str(), flags, 0644); });
  if (fd < 0) return failure(errno, operation, path);
  File file = options.writer_lock ? FileAccess::wrap(-1, fd) : FileAccess::wrap(fd, -1);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(errno, operation, path);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR, operation, path);
  if (options.writer_lock) {
    if (auto paused = before_locks(options, operation, path); !paused) return paused.error();
    if (auto locked = take_writer_lock(fd, operation, path); !locked) return locked.error();
  }
  return Held{.file = std::move(file), .named = std::move(*target),
              .link = lock_at_name::FinalLink::Judge};
}

// With the writer lock, the open above until the lock is on the file at the name
// (base/posix/lock_at_name.h): a part file another run renamed away between this open and its
// lock is let go, and whatever now has the name is opened instead; only then is the file opened
// for writing.
Result<File> open_plain(std::string_view path, const OpenOptions& options) {
  const std::string_view operation = operation_of(options);
  auto open_once = [&] { return open_plain_once(path, options, operation); };
  if (!options.writer_lock) {
    auto held = open_once();
    if (!held) return held.error();
    if (options.access == kAccessRead) {
      ::posix_fadvise(FileAccess::data_fd(held->file), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return std::move(held->file);
  }
  if (const uint32_t code = file_faults::check(file_faults::Operation::Create, path)) {
    return make_error(code, fmt::format("{} {}", operation, path));
  }
  auto held =
      lock_at_name::open_and_lock_at(open_once, still_named, failure(EBUSY, operation, path));
  if (!held) return held.error();
  return open_held_data(std::move(*held), options, operation, path);
}

}  // namespace

Result<File> open_file(std::string_view path, const OpenOptions& options) {
  if (options.share) return open_with_share_mode(path, options);
  return open_plain(path, options);
}

}  // namespace platform
