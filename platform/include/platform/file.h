// An open file of the machine, opened the way CreateFileW opens one: an access, a share mode, a
// creation disposition, and the download engine's additions (appending, the part-file writer
// lock, positioned writes, flushes that reach the disk). Every path is a Windows path of the
// machine ("C:\Users\...\pkg.msix"), mapped at this boundary; failures are Win32 error numbers
// (2 not found, 5 access denied, 32 sharing violation, 80 file exists, 112 disk full, ...).
//
// Share modes are kept as CreateFileW keeps them: a file opened with one holds its access and the
// sharing it allows for as long as it stays open, and any other open with a share mode (in this
// process or another one of the machine) that asks for an access the holder does not share, or
// that denies an access the holder has, fails with 32. Deleting, replacing or renaming a file asks
// for delete access, so a file held without kShareDelete cannot be deleted; the file operations
// (file_ops.h, pending_renames.h) ask before they act. The modes live in open-file-description
// locks on bytes far beyond any file's end, so they cost nothing and vanish when the holder ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Accesses (GENERIC_READ, GENERIC_WRITE and DELETE, as bits of our own).
inline constexpr uint32_t kAccessRead = 0x1;
inline constexpr uint32_t kAccessWrite = 0x2;
inline constexpr uint32_t kAccessDelete = 0x4;

// Sharing, with the FILE_SHARE_* values.
inline constexpr uint32_t kShareNone = 0x0;
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kShareWrite = 0x2;
inline constexpr uint32_t kShareDelete = 0x4;
inline constexpr uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;

// An open that holds no share mode (OpenOptions::share).
inline constexpr std::optional<uint32_t> kNoShareMode = std::nullopt;

// CreateFileW's creation dispositions, with their values.
enum class Disposition : uint32_t {
  CreateNew = 1,         // 80 when the file exists
  CreateAlways = 2,      // created or truncated
  OpenExisting = 3,      // 2 when the file does not exist
  OpenAlways = 4,        // opened or created
  TruncateExisting = 5,  // 2 when the file does not exist
};

// What an open does with a symbolic link at the file's own name.
enum class FinalLink {
  Follow,  // opened where it leads; a link that leads out of the machine is refused
  Refuse,  // the open fails, whatever the link points to
};

struct OpenOptions {
  uint32_t access = kAccessRead;
  // The sharing this open allows others while it stays open. With a share mode the open is
  // CreateFileW's in full: 3 when the folder is missing, 5 for a folder or for writing a
  // read-only file, 32 as described above, and an open for write access first passes the fault
  // hook (file_faults.h, operation Create). With kNoShareMode (the engine's own files, which
  // only the engine opens) the open neither holds nor checks a mode and fails with the host's
  // error mapped to Win32.
  std::optional<uint32_t> share = kShareRead;
  Disposition disposition = Disposition::OpenExisting;
  bool append = false;  // FILE_APPEND_DATA: every write goes to the end of the file
  // The part-file lock: no second open with the lock may hold the file at the same time (it fails
  // with 32) until this handle and its duplicates are closed. Opens without the lock do not see
  // it; a durable move that replaces the file does (file_ops.h), and so does part_file_held. Its
  // open for writing first passes the fault hook (file_faults.h, operation Create).
  bool writer_lock = false;
  FinalLink final_link = FinalLink::Follow;
};

// An open file. Closing it (or destroying it) releases its share mode and its writer lock.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return data_fd_ >= 0 || lock_fd_ >= 0; }
  void close();

  // Reads up to buffer.size() bytes at the current position; 0 means the end of the file.
  Result<size_t> read(std::span<std::byte> buffer);
  // Writes all bytes at the current position.
  Status write_all(std::span<const std::byte> bytes);
  // Writes all bytes at `offset`, leaving the current position alone.
  Status write_at(uint64_t offset, std::span<const std::byte> bytes);
  // Makes the file exactly `length` bytes long: a longer file is cut, a shorter one is extended
  // and its blocks are reserved where the file system can reserve them, so a full disk shows up
  // here instead of in a later write.
  Status set_length(uint64_t length);
  // FlushFileBuffers: returns when the file's data and size have reached the disk.
  Status sync();
  // Starts writing the file's changed data to the disk without waiting for it, so that a later
  // sync() finds little left to do. Only a hint: a file system that cannot start early write-out
  // answers success.
  Status start_writeback();
  Result<uint64_t> size() const;
  // A second handle on the same open file, with the same access, share mode and writer lock.
  Result<File> duplicate() const;
  // Closes the handle for reading and writing and hands what it holds (its share mode and its
  // writer lock) to the returned File, which holds them, and nothing else, until it is closed.
  // So a finished part file is closed before it is published, yet no other writer takes it over
  // before it has its final name.
  File keep_holds_only();

 private:
  friend struct FileAccess;  // the implementation's way to wrap open descriptors
  File(int data_fd, int lock_fd) : data_fd_(data_fd), lock_fd_(lock_fd) {}
  int data_fd_ = -1;
  int lock_fd_ = -1;  // holds the share mode and the writer lock; -1 when it holds neither
};

// CreateFileW with the options above.
Result<File> open_file(std::string_view path, const OpenOptions& options);

// Opens an existing file for reading. A final symbolic link is refused.
inline Result<File> open_for_read(std::string_view path) {
  return open_file(path, {.share = kNoShareMode, .final_link = FinalLink::Refuse});
}

// Opens a part file for reading and writing: created when missing, never truncated, a final
// symbolic link is refused, and it holds the writer lock.
inline Result<File> open_part_file(std::string_view path) {
  return open_file(path, {.access = kAccessRead | kAccessWrite,
                          .share = kNoShareMode,
                          .disposition = Disposition::OpenAlways,
                          .writer_lock = true,
                          .final_link = FinalLink::Refuse});
}

// Whether a live writer holds the part-file lock of the file at `path` now. A holder releases it
// when it closes the file or ends, however it ends, so the answer is true exactly while the
// holder still runs with the file open; false when the file is free or gone. A file that is there
// but cannot be judged counts as held (platform/leftovers.h: such an owner counts as alive).
bool part_file_held(std::string_view path);

// Opens a file for appending (OPEN_ALWAYS and FILE_APPEND_DATA): created when missing, every write
// goes to its end. A link that leads out of the machine is refused with the path mapping's error;
// the file is opened where a link leads, so a link swapped in afterwards is not followed.
inline Result<File> open_for_append(std::string_view path) {
  return open_file(path, {.access = kAccessWrite,
                          .share = kNoShareMode,
                          .disposition = Disposition::OpenAlways,
                          .append = true});
}

// Creates a new file for writing only; fails with 80 when the name exists (also as a link).
inline Result<File> create_new_file(std::string_view path) {
  return open_file(path, {.access = kAccessWrite,
                          .share = kNoShareMode,
                          .disposition = Disposition::CreateNew,
                          .final_link = FinalLink::Refuse});
}

// Whether an open with `access` and `share` would be refused by a file that is open now with a
// share mode: 32 when it would, success otherwise (also when the path names no file or a folder).
Status check_share_mode(std::string_view path, uint32_t access, uint32_t share = kShareAll);

}  // namespace platform
