// The extraction's input streams: a memory block and a file of the machine.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kntbase/extract7z.h"
#include "platform/errors.h"
#include "platform/host_path_sink.h"
#include "platform/paths.h"

namespace kntsetup {

namespace {

constexpr int kOk = 0;
constexpr int kInvalidParameter = 87;
constexpr int kNegativeSeek = 131;
constexpr int kSeekFailed = 25;  // ERROR_SEEK
// A 1 MiB (1 << 20 bytes) read buffer that each FileInStream hands to its file stream.
constexpr size_t kFileBuffer = 1 << 20;

// The new position for a seek, or nullopt for an unknown origin.
std::optional<int64_t> seek_target(int64_t offset, int origin, int64_t current, int64_t end) {
  // E.g. offset -4 from the end of a 10-byte stream gives 6, while origin 3 gives nullopt.
  switch (origin) {
    case 0:
      return offset;
    case 1:
      return current + offset;
    case 2:
      return end + offset;
    default:
      return std::nullopt;
  }
}

}  // namespace

int MemoryInStream::Read(void* buffer, size_t* size) {
  // The count is clamped to what remains, e.g. size 10, position 8, request 5 copies 2; a position
  // past the end, which Seek allows, reads 0 bytes.
  const size_t count = std::min(*size, position_ < size_ ? size_ - position_ : 0);
  if (count > 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  *size = count;
  return kOk;
}

int MemoryInStream::Seek(int64_t* position, int origin) {
  const auto target = seek_target(*position, origin, static_cast<int64_t>(position_),
                                  static_cast<int64_t>(size_));
  if (!target) return kInvalidParameter;
  // Only a position before the start fails; one past the end is kept and reads as the end.
  if (*target < 0) return kNegativeSeek;
  position_ = static_cast<size_t>(*target);
  *position = *target;
  return kOk;
}

platform::Result<std::unique_ptr<FileInStream>> FileInStream::Open(std::string_view windows_path) {
  auto host = platform::host_path_for_sink(windows_path);
  if (!host) return host.error();
  std::error_code ec;
  // When the path is not a regular file, including a folder, the result is 2 if its parent folder
  // exists and 3 if not.
  if (!std::filesystem::is_regular_file(*host, ec)) {
    return platform::make_error(
        std::filesystem::exists(host->parent_path(), ec) ? platform::win32::kFileNotFound
                                                         : platform::win32::kPathNotFound,
        "opening " + std::string(windows_path));
  }
  std::unique_ptr<FileInStream> stream(new FileInStream());
  stream->buffer_ = std::make_unique<char[]>(kFileBuffer);
  // The buffer is set before the file opens, and the stream keeps it in buffer_.
  stream->file_.rdbuf()->pubsetbuf(stream->buffer_.get(), kFileBuffer);
  stream->file_.open(*host, std::ios::binary);
  if (!stream->file_) {
    return platform::make_error(platform::win32::kAccessDenied,
                                "opening " + std::string(windows_path));
  }
  return stream;
}

int FileInStream::Read(void* buffer, size_t* size) {
  file_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(*size));
  *size = static_cast<size_t>(file_.gcount());
  if (file_.bad()) return platform::win32::kReadFault;
  // A short read at the end sets eof and fail; clearing them keeps the next Read and Seek working,
  // and a hard failure has already been returned as a read fault.
  file_.clear();  // the end of the file is not an error: the next read gives 0
  return kOk;
}

int FileInStream::Seek(int64_t* position, int origin) {
  file_.clear();
  const int64_t current = file_.tellg();
  file_.seekg(0, std::ios::end);
  const int64_t end = file_.tellg();
  const auto target = seek_target(*position, origin, current, end);
  // A rejected target restores the previous position, so a failed Seek leaves the stream where it
  // was.
  if (!target || *target < 0) {
    file_.seekg(current);
    return target ? kNegativeSeek : kInvalidParameter;
  }
  file_.seekg(*target);
  if (!file_) return kSeekFailed;
  *position = *target;
  return kOk;
}

}  // namespace kntsetup
