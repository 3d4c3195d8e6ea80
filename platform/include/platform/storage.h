// Files the way the download engine needs them: a part file that only one writer may hold,
// positioned writes, flushes that reach the disk, durable renames with and without replacing the
// target, the allocation size of a file and the name of a volume's file system.
// Every path is a Windows path of the machine ("C:\Users\...\pkg.msix"), mapped at this boundary;
// failures are Win32 error numbers (32 sharing violation, 80 file exists, 112 disk full, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::storage {

// An open file. Closing it (or destroying it) also releases the writer lock of a part file.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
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
  // A second handle on the same open file, with the same access (and the same writer lock).
  Result<File> duplicate() const;

 private:
  friend struct FileAccess;  // the implementation's way to wrap an open descriptor
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens an existing file for reading. A final symbolic link is not followed.
Result<File> open_for_read(std::string_view path);

// Opens a part file for reading and writing: created when missing, never truncated, a final
// symbolic link is refused, and no second writer may hold it at the same time (a second open
// fails with 32, a sharing violation) until this handle and its duplicates are closed.
Result<File> open_part_file(std::string_view path);

// Creates a new file for writing only; fails with 80 when the name exists (also as a link).
Result<File> create_new_file(std::string_view path);

// The whole content of a file.
Result<std::string> read_file(std::string_view path);

// Whether something exists under the path (a link counts, whatever it points to).
Result<bool> exists(std::string_view path);

// What a path names. With `links` Follow a link answers for its target (a dangling one is
// Missing); with Keep a link is itself (Link).
enum class EntryKind { Missing, File, Directory, Link, Other };
enum class Links { Follow, Keep };
Result<EntryKind> entry_kind(std::string_view path, Links links);

// The path as the machine resolves it: every link on the way followed, "." and ".." applied, the
// existing spelling of each component, a missing tail kept as written (weakly canonical). Fails
// when the resolved place lies outside the machine.
Result<std::string> resolved_path(std::string_view path);

// Whether `inner` is `outer` or lies below it, component by component without case: the check
// that an entry stays inside a folder, made on two resolved_path results.
bool is_within(std::string_view inner, std::string_view outer);

// Creates the folder and every missing parent; an existing folder is success.
Status create_directories(std::string_view path);

// Marks a folder hidden. Linux hides names that begin with a dot, which the engine's cache
// folder does; any other name is refused with 50 (not supported), so a caller can warn.
Status mark_hidden(std::string_view path);

// Bytes the file occupies on its volume (not its length): a preallocated file counts fully.
Result<uint64_t> allocation_size(std::string_view path);

// The file-system name of the volume that holds the path, as Windows names it ("NTFS",
// "FAT32", "exFAT"). A host FAT or exFAT file system answers for itself; otherwise the machine's
// volume settings for the path's drive decide ("NTFS" unless machine.json says otherwise).
Result<std::string> file_system_name(std::string_view path);

// MoveFileEx with MOVEFILE_WRITE_THROUGH, plus MOVEFILE_REPLACE_EXISTING when `replace` is set:
// returns when the rename has reached the disk. Without `replace` an existing target fails with
// 80 and is left alone. With `replace` a target that is in use fails with 32, as Windows refuses
// to replace it: another writer holds it as a part file, or it is open (file_share.h) without
// delete sharing.
Status move_file(std::string_view from, std::string_view to, bool replace);

// Deletes a file (2 when it does not exist).
Status remove_file(std::string_view path);

// Removes a folder only when it is empty (145 when it is not, 2 when it does not exist).
Status remove_empty_directory(std::string_view path);

}  // namespace platform::storage
