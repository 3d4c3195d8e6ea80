// The plain file functions: existence, folders, durable renames, removal, whole-file reads and
// volume facts.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "base/posix/lock_at_name.h"
#include "files/file_host.h"
#include "files/file_ops_internal.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::file_ops {

using files_detail::failure;
using files_detail::host_path;
using files_detail::retry_eintr;

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfsMagic = 0x5346544e;
constexpr long kNtfs3Magic = 0x7366746e;
// FAT volumes with at least this many clusters are FAT32; Windows calls smaller ones "FAT".
constexpr unsigned long long kFat32MinClusters = 65525;

// Whether a folder a finished rename left may be gone by the time it is flushed: the folder the
// file came from, which another run may remove as soon as the rename has emptied it.
enum class FolderLeft { MustStand, MayBeGone };

// Makes a finished rename durable: the folder entry itself must reach the disk. A folder the
// rename left that is gone took the entry the rename removed with it: nothing is left to flush.
Status sync_folder(const std::filesystem::path& folder, std::string_view path,
                   FolderLeft left = FolderLeft::MustStand) {
  int fd = retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0 && errno == ENOENT && left == FolderLeft::MayBeGone) return {};
  if (fd < 0) return failure(errno, "flush folder of", path);
  int rc = retry_eintr([&] { return ::fsync(fd); });
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; their renames are as durable as they get.
  if (rc != 0 && err != EINVAL && err != EROFS) return failure(err, "flush folder of", path);
  return {};
}

// Windows refuses to replace a file that another writer holds open without delete sharing; the
// part-file lock is how a writer says so here. The returned descriptor keeps the lock until the
// rename is done (-1 when there is nothing to hold), on the file that has the name
// (base/posix/lock_at_name.h).
Result<int> hold_replace_target(const std::filesystem::path& target, std::string_view path) {
  for (int attempt = 1; attempt <= lock_at_name::kAttempts; ++attempt) {
    int fd = retry_eintr(
        [&] { return ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return fd;
    if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return failure(EBUSY, "replace", path);
    }
    if (lock_at_name::still_at(fd, target, lock_at_name::FinalLink::Judge)) return fd;
    ::close(fd);
  }
  return failure(EBUSY, "replace", path);
}

// Renames without replacing; file systems without RENAME_NOREPLACE get link and unlink, which
// refuses an existing target just as atomically.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  if (::unlink(from.c_str()) != 0) return -1;
  return 0;
}

std::string machine_file_system(std::string_view path) {
  auto machine = Machine::current();
  auto letter = path::drive_letter(path);
  if (machine && letter) {
    for (const Volume& volume : (*machine)->settings().volumes) {
      if (volume.letter == *letter && !volume.file_system.empty()) return volume.file_system;
    }
  }
  return "NTFS";
}

// The folders of a path from its drive root down to the path itself.
std::vector<std::string> folder_chain(std::string_view path) {
  std::vector<std::string> chain{path::strip_trailing_separator(path)};
  for (std::string up = path::parent(chain.back()); !up.empty() && up != chain.back();
       up = path::parent(up)) {
    chain.push_back(up);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// One pass down a folder chain: its answer, and whether a folder of the chain went away between
// two of its steps (another run removed it as empty), which makes the chain worth another pass.
struct ChainPass {
  Status status;
  bool vanished = false;
};

// What stands at a folder of the chain: 0 for a folder (a link to one counts), EEXIST for anything
// else, or the errno of the look (ENOENT: nothing; ENOTDIR: a file stands above).
int folder_state(const std::filesystem::path& host) {
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : EEXIST;
}

// Makes one folder of the chain whose parent stood a moment ago.
ChainPass make_chain_folder(std::string_view folder, std::string_view path) {
  if (const uint32_t code = file_faults::check(file_faults::Operation::CreateDirectory, folder)) {
    return {make_error(code, "create folder " + std::string(path))};
  }
  auto host = host_path("create folder", folder);
  if (!host) return {host.error()};
  if (::mkdir(host->c_str(), 0777) == 0) return {};
  int err = errno;
  // Another run made it first; or made it and removed it again.
  if (err == EEXIST) err = folder_state(*host);
  if (err == 0) return {};
  if (err == ENOENT) return {failure(ENOTDIR, "create folder", path), true};
  return {failure(err == EEXIST ? ENOTDIR : err, "create folder", path)};
}

// Finds the deepest folder of the chain that stands, and makes every one below it, top down.
ChainPass make_folder_chain(std::string_view path) {
  const std::vector<std::string> chain = folder_chain(path);
  size_t next = chain.size();
  for (; next > 0; --next) {
    auto host = host_path("create folder", chain[next - 1]);
    // A root the machine cannot name on its own (a share) is taken as standing.
    if (!host && next < chain.size()) break;
    if (!host) return {host.error()};
    const int state = folder_state(*host);
    if (state == 0) break;
    // Nothing here, or a file above, which the walk up comes to.
    if (state == ENOENT || state == ENOTDIR) continue;
    return {failure(state == EEXIST ? ENOTDIR : state, "create folder", path)};
  }
  for (; next < chain.size(); ++next) {
    ChainPass made = make_chain_folder(chain[next], path);
    if (!made.status) return made;
  }
  return {};
}

}  // namespace

Result<bool> exists(std::string_view path) {
  auto host = host_path("query", path);
  if (!host) return host.error();
  struct stat info {};
  if (::lstat(host->c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return failure(errno, "query", path);
}

Status create_directories(std::string_view path) {
  ChainPass pass;
  for (int attempt = 0; attempt < kFolderChainAttempts; ++attempt) {
    pass = make_folder_chain(path);
    if (!pass.vanished) return pass.status;
  }
  return pass.status;
}

Status mark_hidden(std::string_view path) {
  if (const uint32_t code = file_faults::check(file_faults::Operation::SetAttributes, path)) {
    return make_error(code, "hide " + std::string(path));
  }
  auto host = host_path("hide", path);
  if (!host) return host.error();
  struct stat info {};
  if (::lstat(host->c_str(), &info) != 0) return failure(errno, "hide", path);
  if (path::file_name(path).starts_with('.')) return {};
  return failure(EOPNOTSUPP, "hide", path);
}

Result<std::string> file_system_name(std::string_view path) {
  auto host = host_path("query volume of", path);
  if (!host) return host.error();
  struct statfs info {};
  if (retry_eintr([&] { return ::statfs(host->c_str(), &info); }) != 0) {
    return failure(errno, "query volume of", path);
  }
  switch (static_cast<long>(info.f_type)) {
    case kMsdosMagic: return std::string(info.f_blocks >= kFat32MinClusters ? "FAT32" : "FAT");
    case kExfatMagic: return std::string("exFAT");
    case kNtfsMagic:
    case kNtfs3Magic: return std::string("NTFS");
    default: return machine_file_system(path);
  }
}

namespace detail {

Status move_file_write_through(std::string_view from, std::string_view to, bool replace) {
  auto host_from = host_path("move", from);
  if (!host_from) return host_from.error();
  auto host_to = host_path("move to", to);
  if (!host_to) return host_to.error();
  if (replace) {
    // Replacing asks for delete access on the target, as MoveFileEx does.
    if (auto shared = check_share_mode(to, kAccessDelete); !shared) return shared;
    auto held = hold_replace_target(*host_to, to);
    if (!held) return held.error();
    int rc = ::rename(host_from->c_str(), host_to->c_str());
    int err = errno;
    if (*held >= 0) ::close(*held);
    if (rc != 0) return failure(err, "move to", to);
  } else if (rename_no_replace(*host_from, *host_to) != 0) {
    return failure(errno, "move to", to);
  }
  auto to_folder = host_to->parent_path();
  if (auto synced = sync_folder(to_folder, to); !synced) return synced;
  if (host_from->parent_path() != to_folder) {
    return sync_folder(host_from->parent_path(), from, FolderLeft::MayBeGone);
  }
  return {};
}

}  // namespace detail

Status remove_file(std::string_view path) {
  auto host = host_path("delete", path);
  if (!host) return host.error();
  if (auto fault = detail::check_delete_fault(path); !fault) return fault;
  if (::unlink(host->c_str()) != 0) return failure(errno, "delete", path);
  return {};
}

Status remove_empty_directory(std::string_view path) {
  auto host = host_path("remove folder", path);
  if (!host) return host.error();
  if (auto fault = detail::check_delete_fault(path); !fault) return fault;
  if (::rmdir(host->c_str()) != 0) {
    const int err = errno;
    return failure(err == EEXIST ? ENOTEMPTY : err, "remove folder", path);
  }
  return {};
}

Result<std::string> read_file(std::string_view path) {
  auto file = open_for_read(path);
  if (!file) return file.error();
  std::string content;
  char buffer[65536];
  for (;;) {
    auto got = file->read(std::as_writable_bytes(std::span(buffer)));
    if (!got) return got.error();
    if (*got == 0) return content;
    content.append(buffer, *got);
  }
}

Result<uint64_t> allocation_size(std::string_view path) {
  constexpr std::string_view kOperation = "query allocation size";
  auto host = host_path(kOperation, path);
  if (!host) return host.error();
  const int fd =
      retry_eintr([&] { return ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
  if (fd < 0) return failure(errno, kOperation, path);
  struct stat info {};
  const int status = ::fstat(fd, &info);
  const int err = errno;
  ::close(fd);
  if (status != 0) return failure(err, kOperation, path);
  if (S_ISDIR(info.st_mode)) return failure(EISDIR, kOperation, path);
  return static_cast<uint64_t>(info.st_blocks) * 512u;
}

}  // namespace platform::file_ops
