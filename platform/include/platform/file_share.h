// Share modes, as CreateFileW keeps them: a file opened here holds its access and the sharing it
// allows for as long as it stays open, and any other open of the same file (in this process or
// another one of the machine) that asks for an access the holder does not share, or that denies
// an access the holder has, fails with 32 (ERROR_SHARING_VIOLATION). Deleting, replacing or
// renaming a file asks for delete access, so a file held without kShareDelete cannot be deleted.
// The file operations of the layer (file_ops.h, pending_renames.h) ask before they act.
//
// The modes live in open-file-description locks on bytes far beyond any file's end, one byte per
// access and one per denied sharing, so they cost nothing and vanish when the holder ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.h"

namespace platform::file_share {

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

// CreateFileW's creation dispositions, with their values.
enum class Disposition : uint32_t {
  CreateNew = 1,         // 80 when the file exists
  CreateAlways = 2,      // created or truncated
  OpenExisting = 3,      // 2 when the file does not exist
  OpenAlways = 4,        // opened or created
  TruncateExisting = 5,  // 2 when the file does not exist
};

struct OpenOptions {
  uint32_t access = kAccessRead;
  uint32_t share = kShareRead;
  Disposition disposition = Disposition::OpenExisting;
};

// An open file and the share mode it holds; closing it (or destroying it) releases the mode.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return lock_fd_ >= 0; }
  void close();

  // Reads up to buffer.size() bytes at the current position (0 at the end); needs read access.
  Result<size_t> read(std::span<std::byte> buffer);
  // Writes all bytes at the current position; needs write access.
  Status write_all(std::span<const std::byte> bytes);
  Result<uint64_t> size() const;

 private:
  friend Result<File> open(std::string_view path, const OpenOptions& options);
  File(int data_fd, int lock_fd) : data_fd_(data_fd), lock_fd_(lock_fd) {}
  int data_fd_ = -1;  // -1 when the file was opened for delete access only
  int lock_fd_ = -1;  // holds the share-mode locks
};

// CreateFileW. Errors: 2, 3 (missing folder), 5 (a folder, a read-only file opened for writing),
// 80, 32 (the share modes above). An open for write access first passes the fault hook
// (file_faults.h, operation Create).
Result<File> open(std::string_view path, const OpenOptions& options);

// Whether an open with `access` and `share` would be refused by a file that is open now: 32 when
// it would, success otherwise (also when the path names no file or a folder).
Status check(std::string_view path, uint32_t access, uint32_t share = kShareAll);

}  // namespace platform::file_share
