/*
 * Opens a ZIP archive from a copy of its bytes and reads named entries, matching names without
 * regard to case. Impl owns that copy, the libzip handle and a mutex that every lookup and read
 * holds. open must succeed before contains or read are called. read is read_within with
 * kMaxEntryBytes, keeping the data and dropping the error.
 */
#include "uikit/skin_archive.h"

#include <zip.h>

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/errors.h"

namespace uikit {
namespace {

// The size of the stack buffer each zip_fread fills, so a read that would pass a bound is caught
// before that chunk is appended.
constexpr size_t kReadChunkBytes = 16 * 1024;

}  // namespace

struct SkinArchive::Impl {
  // The buffer source points into this vector; ~Impl's body discards the archive before the vector
  // is destroyed.
  std::vector<uint8_t> bytes;
  zip_t* archive = nullptr;
  mutable std::mutex mutex;  // libzip's archive handle is not for two threads at once
  ~Impl() {
    if (archive) zip_discard(archive);
  }
};

SkinArchive::SkinArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SkinArchive::SkinArchive(SkinArchive&&) noexcept = default;
SkinArchive& SkinArchive::operator=(SkinArchive&&) noexcept = default;
SkinArchive::~SkinArchive() = default;

platform::Result<SkinArchive> SkinArchive::open(std::span<const uint8_t> bytes,
                                                std::string_view password) {
  auto impl = std::make_unique<Impl>();
  impl->bytes.assign(bytes.begin(), bytes.end());
  zip_error_t error;
  zip_error_init(&error);
  // A last-but-one argument of 0 tells libzip not to free the vector's memory.
  zip_source_t* source =
      zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
  if (!source) return platform::Error{platform::win32::kNotEnoughMemory, "skin: no buffer source"};
  impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!impl->archive) {
    // The archive did not open, so the source is freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return platform::Error{platform::win32::kInvalidData, "skin: not a ZIP archive: " + text};
  }
  zip_error_fini(&error);
  // An empty password sets no default password; the result of setting one is ignored.
  if (!password.empty()) {
    (void)zip_set_default_password(impl->archive, std::string(password).c_str());
  }
  return SkinArchive(std::move(impl));
}

bool SkinArchive::contains(std::string_view entry) const {
  std::lock_guard lock(impl_->mutex);
  return zip_name_locate(impl_->archive, std::string(entry).c_str(), ZIP_FL_NOCASE) >= 0;
}

platform::Result<std::string> SkinArchive::read_within(std::string_view entry,
                                                       size_t max_bytes) const {
  std::lock_guard lock(impl_->mutex);
  const std::string name(entry);
  const auto unreadable = [&] {
    return platform::Error{platform::win32::kInvalidData, "skin: unreadable entry " + name};
  };
  zip_stat_t stat;
  if (zip_stat(impl_->archive, name.c_str(), ZIP_FL_NOCASE, &stat) != 0) {
    return platform::Error{platform::win32::kFileNotFound, "skin: no entry " + name};
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
      zip_fopen(impl_->archive, name.c_str(), ZIP_FL_NOCASE), &zip_fclose);
  if (!file) return unreadable();
  // The data as it comes, in chunks, and never more than the bound allows: a damaged entry's
  // declared size is never allocated, an entry holding more or less than it declares is
  // unreadable, and one that inflates past the bound stops one chunk after it.
  std::string data;
  char chunk[kReadChunkBytes];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
    if (got < 0) return unreadable();
    if (got == 0) break;
    // data.size() never exceeds stat.size, so this never underflows: with a size of 100, 96 bytes
    // read and 8 more, 8 > 4 makes the entry unreadable.
    if (static_cast<zip_uint64_t>(got) > stat.size - data.size()) return unreadable();
    // With a bound of 20000 and 16384 bytes read, a second full chunk fails here, since 16384 >
    // 3616.
    if (static_cast<size_t>(got) > max_bytes - data.size()) {
      return platform::Error{platform::win32::kFileTooLarge,
                             fmt::format("skin: entry {} holds more than {} bytes", name, max_bytes)};
    }
    data.append(chunk, static_cast<size_t>(got));
  }
  // Catches an entry that ends before its declared size.
  if (data.size() != stat.size) return unreadable();
  return data;
}

std::optional<std::string> SkinArchive::read(std::string_view entry) const {
  auto data = read_within(entry, kMaxEntryBytes);
  if (!data) return std::nullopt;
  return std::move(*data);
}

}  // namespace uikit
