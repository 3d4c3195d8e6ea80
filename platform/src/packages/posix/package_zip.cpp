/*
 * Opens a package as a read-only libzip archive and streams one entry into a caller's sink,
 * turning every failure into a deployment HRESULT through package_error. stream_entry stats the
 * entry first to learn its declared size, then reads fixed 64 KiB chunks, so memory stays bounded
 * whatever the entry claims.
 */
#include "packages/posix/package_zip.h"

#include <array>

#include <fmt/format.h>

#include "platform/hresult.h"
#include "platform/packages.h"

namespace platform::packages {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

}  // namespace

Error package_error(uint32_t win32, std::string_view what) {
  return hresult::make_error(hresult::from_win32(win32), what);
}

Result<Archive> open_archive(const std::filesystem::path& host_package) {
  int error = 0;
  // Archive discards the handle on destruction, so a read-only archive is never written back.
  Archive archive(zip_open(host_package.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    return package_error(kInstallOpenPackageFailed,
                         fmt::format("open package {}", host_package.filename().string()));
  }
  return archive;
}

Status stream_entry(zip_t* archive, zip_uint64_t index, const ChunkSink& sink) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // An entry whose size libzip cannot report is refused, since the length checks below depend on
  // it.
  if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return package_error(kInstallInvalidPackage, "read package entry");
  }
  const auto invalid = [&](std::string_view why) {
    return package_error(kInstallInvalidPackage,
                         fmt::format("package entry \"{}\" {}", stat.name ? stat.name : "", why));
  };
  Entry file(zip_fopen_index(archive, index, 0));
  if (!file) return invalid(fmt::format("cannot be read: {}", zip_strerror(archive)));
  std::array<char, kChunkBytes> chunk;
  zip_uint64_t done = 0;
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), chunk.data(), chunk.size());
    if (got < 0) return invalid(fmt::format("is damaged: {}", zip_file_strerror(file.get())));
    if (got == 0) break;
    done += static_cast<zip_uint64_t>(got);
    // Checked before the sink sees the chunk, so no byte past the declared size is ever handed on.
    if (done > stat.size) return invalid(fmt::format("holds more than its {} bytes", stat.size));
    if (auto taken = sink(chunk.data(), static_cast<size_t>(got)); !taken) return taken;
  }
  // A short entry shows only at end of data, after the sink has already received what was there.
  if (done != stat.size) {
    return invalid(fmt::format("holds {} of its {} bytes", done, stat.size));
  }
  return {};
}

}  // namespace platform::packages
