// The installer's 7z extraction: every entry of a 7z archive, read from a seekable input stream,
// unpacked into a destination folder. A file that replaces another is written under a temporary
// name beside its target and renamed into place once its data and CRC are complete; a new name is
// written in place and removed unless complete. So a failure never leaves a half-written file
// under the real name. Entry names that would leave the folder are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kntsetup {

// Result codes of the extraction, with the 7z reader's numbers.
enum SzResult : int {
  kSzOk = 0,
  kSzErrorData = 1,         // damaged data, or an entry name that leaves the folder
  kSzErrorMem = 2,          // out of memory
  kSzErrorCrc = 3,          // a CRC does not match
  kSzErrorUnsupported = 4,  // an unsupported method, version or encryption
  kSzErrorParam = 5,
  kSzErrorInputEof = 6,     // the archive ends too early
  kSzErrorRead = 8,         // the input stream failed
  kSzErrorFail = 11,        // a file was not created, written or closed, or the caller aborted
  kSzErrorNoArchive = 17,   // not a 7z archive
};

// The seekable input stream the extraction reads.
class ISeekInStream {
 public:
  virtual ~ISeekInStream() = default;
  // Copies up to *size bytes into `buffer` and sets *size to the number copied (0 at the end).
  // Returns 0, or an error code.
  virtual int Read(void* buffer, size_t* size) = 0;
  // Moves to *position counted from the start (origin 0), the current position (1) or the end
  // (2) and reports the new position in *position. Returns 0, 87 for another origin, 131 for a
  // position before the start.
  virtual int Seek(int64_t* position, int origin) = 0;
};

// A stream over a memory block that the caller keeps alive.
class MemoryInStream final : public ISeekInStream {
 public:
  MemoryInStream(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  int Read(void* buffer, size_t* size) override;
  int Seek(int64_t* position, int origin) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A stream over a file of the machine, opened for reading.
class FileInStream final : public ISeekInStream {
 public:
  // 2 or 3 when the file or its folder is missing, 5 when it cannot be read.
  static platform::Result<std::unique_ptr<FileInStream>> Open(std::string_view windows_path);
  int Read(void* buffer, size_t* size) override;
  int Seek(int64_t* position, int origin) override;

 private:
  FileInStream() = default;
  std::ifstream file_;
  std::unique_ptr<char[]> buffer_;
};

// Called with the full Windows path of each file once it is written and in place.
using ExtractProgress = std::function<void(const std::string& path)>;
// Called with the full path and the Win32 error when a file cannot be created: 0 retries once,
// 1 skips the file, any other value aborts the extraction (11).
using ExtractError = std::function<int(const std::string& path, uint32_t error)>;

// Unpacks every entry of the archive in `stream` into `folder` (an existing Windows folder,
// without a trailing backslash). Returns kSzOk or one of the codes above. Files written before a
// failure stay in place.
int Extract7zToFolder(ISeekInStream& stream, std::string_view folder,
                      const ExtractProgress& progress, const ExtractError& error);

}  // namespace kntsetup
