// Writing files so that a failure never leaves a half-written file under the real name: the data
// goes to a temporary file beside the target, which is renamed over the target once complete (a
// name an opened folder does not hold is written in place and removed unless committed). Also
// the folder and attribute calls that go with it. Paths are Windows paths of the machine;
// failures are Win32 error numbers. Every operation passes the fault hook (file_faults.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <optional>

#include "platform/result.h"

namespace platform::file_writer {

// A point in time in 100-nanosecond ticks since 1970, the resolution of a Windows file time; its
// range of about 29,000 years on either side covers every time a file can carry.
using FileTime = std::chrono::time_point<std::chrono::system_clock,
                                         std::chrono::duration<int64_t, std::ratio<1, 10000000>>>;

inline constexpr uint32_t kAttributeReadOnly = 0x01;
inline constexpr uint32_t kAttributeHidden = 0x02;
inline constexpr uint32_t kAttributeSystem = 0x04;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeArchive = 0x20;
inline constexpr uint32_t kAttributeNormal = 0x80;

// GetFileAttributesW: read-only when no write permission is set, directory, else normal.
Result<uint32_t> get_attributes(std::string_view path);
// SetFileAttributesW. Linux keeps only the read-only bit (as the write permissions); the
// other bits are accepted and not kept.
Status set_attributes(std::string_view path, uint32_t attributes);
// CreateDirectoryW: 183 when something exists under the name, 3 when the parent is missing.
Status create_directory(std::string_view path);

// A folder of the machine that many files are written into: its host location is found once and
// its names are listed once, so a file written there needs no path lookup of its own. Names are
// matched as the machine matches them (path::equal_names), each looked up by its key in one
// step; an existing file keeps its spelling when it is replaced, and a folder under the name
// refuses the file (5). Names made in the folder by others after the listing are not seen:
// WriteFolders tells an opened folder of the folders it makes.
class WriteFolder {
 public:
  // 3 when the folder is missing, 267 when the path is not a folder.
  static Result<WriteFolder> open(std::string_view path);
  WriteFolder(WriteFolder&&) noexcept;
  WriteFolder& operator=(WriteFolder&&) noexcept;
  ~WriteFolder();

  const std::string& path() const;
  // The name as the folder holds it (matched without case), or `name` when it holds none.
  std::string spelling_of(std::string_view name) const;

  struct State;

 private:
  friend class ReplacingFile;
  friend class WriteFolders;
  explicit WriteFolder(std::unique_ptr<State> state);
  void remember_folder(std::string_view name);  // a folder made in it since it was listed
  std::unique_ptr<State> state_;
};

class ReplacingFile {
 public:
  // Opens a new temporary file beside `target`. Fails as CreateFileW with CREATE_ALWAYS would:
  // 3 when the folder is missing, 5 when the target is a folder or cannot be written there.
  static Result<ReplacingFile> create(std::string_view target);
  // The same for the file `name` of an opened folder (the folder must outlive the file). A name
  // the folder does not hold is created under its own name instead (nothing to replace, so no
  // temporary name and no rename); until commit() the file is removed when dropped, so a
  // failure still leaves nothing under that name. Only a process killed while writing it can.
  static Result<ReplacingFile> create(WriteFolder& folder, std::string_view name);
  ReplacingFile(ReplacingFile&&) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) noexcept;
  ~ReplacingFile();  // an uncommitted file is removed

  const std::string& target() const;
  Status write(std::span<const std::byte> bytes);
  // Applied to the file before it is put in place. A FileTime reaches as far as a Windows file
  // time does, well past the nanosecond clock's years 1678 to 2262.
  void set_last_write_time(std::chrono::system_clock::time_point time);
  void set_last_write_time(FileTime time);
  void set_attributes(uint32_t attributes);
  // The host's execute permission: programs of the machine (an .exe is an ELF program here) need
  // it to start. Windows has no such bit; archives made on the host carry it in their modes.
  void set_executable(bool executable);
  // Closes the file and renames it over the target (a read-only target is replaced too); a new
  // file written in place is only closed.
  Status commit();

  struct State;

 private:
  explicit ReplacingFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The folders an extraction fills: each is opened (its names listed once) the first time a file
// is written into it, so that every new file of an archive, whichever folder holds it, is created
// under its own name without a path lookup of its own.
class WriteFolders {
 public:
  // ReplacingFile::create for the file `target` (a full Windows path) through its opened folder;
  // a folder that cannot be opened gives what ReplacingFile::create(target) gives.
  Result<ReplacingFile> create(std::string_view target);
  // file_ops::create_directories for a folder these writes have not made yet: each folder of an
  // archive is made once, not once per file. The folders' opened parents are told of them, so
  // that a later name differing in case only meets the folder as on Windows (a file under it
  // fails with 5) instead of being made beside it. A file in the way fails with 183, or with 3
  // when it stands above the last folder, as CreateDirectoryW fails.
  Status make_folders(std::string_view path);
  // create_directory (one folder, 183 when the name exists) with its opened parent told of it.
  Status make_folder(std::string_view path);

 private:
  void note_folders(const std::string& path);
  // By the key of the Windows path (path::name_key); an empty slot for a folder that could not
  // be opened is retried.
  std::unordered_map<std::string, std::optional<WriteFolder>> folders_;
  std::unordered_set<std::string> made_;  // by the key of the Windows path
};

}  // namespace platform::file_writer
