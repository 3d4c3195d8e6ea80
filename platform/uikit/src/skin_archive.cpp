#include "uikit/skin_archive.h"

#include <zip.h>

#include <mutex>
#include <vector>

#include "platform/errors.h"

namespace uikit {

struct SkinArchive::Impl {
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
  zip_source_t* source =
      zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
  if (!source) return platform::Error{platform::win32::kNotEnoughMemory, "skin: no buffer source"};
  impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!impl->archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return platform::Error{platform::win32::kInvalidData, "skin: not a ZIP archive: " + text};
  }
  zip_error_fini(&error);
  if (!password.empty()) {
    (void)zip_set_default_password(impl->archive, std::string(password).c_str());
  }
  return SkinArchive(std::move(impl));
}

bool SkinArchive::contains(std::string_view entry) const {
  std::lock_guard lock(impl_->mutex);
  return zip_name_locate(impl_->archive, std::string(entry).c_str(), ZIP_FL_NOCASE) >= 0;
}

std::optional<std::string> SkinArchive::read(std::string_view entry) const {
  std::lock_guard lock(impl_->mutex);
  const std::string name(entry);
  zip_stat_t stat;
  if (zip_stat(impl_->archive, name.c_str(), ZIP_FL_NOCASE, &stat) != 0) return std::nullopt;
  zip_file_t* file = zip_fopen(impl_->archive, name.c_str(), ZIP_FL_NOCASE);
  if (!file) return std::nullopt;
  std::string data(stat.size, '\0');
  const zip_int64_t got = zip_fread(file, data.data(), stat.size);
  zip_fclose(file);
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) return std::nullopt;
  return data;
}

}  // namespace uikit
