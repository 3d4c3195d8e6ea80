/*
 * Opens an MSIX package as a read-only zip archive through libzip and extracts its root
 * AppxManifest.xml as text. read_root_manifest enforces kManifestLimitBytes on both the declared
 * size and the bytes actually read. It accepts only text that survives a UTF-8 round trip
 * unchanged.
 */
#include "ai_tools/codex/msix_archive.h"

#include <fmt/format.h>

#include "common/unicode.h"
#include "platform/file.h"
#include "platform/host_path_sink.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

struct EntryCloser {
  // Lets a unique_ptr close an open archive entry with zip_fclose on every return path.
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(int code) {
  zip_error_t error;
  // The message is copied into a std::string before zip_error_fini, because the text belongs to
  // the error struct.
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

common::Expected<ZipArchive, std::string> open_msix(std::string_view package_path) {
  // Opening through the platform first gives the Windows error of a missing or unreadable file.
  auto readable = platform::open_for_read(package_path);
  if (!readable) return common::unexpected(fmt::format("open MSIX: {}", readable.error().message));
  // libzip receives the host path form of package_path, not the original string.
  auto host = platform::host_path_for_sink(package_path);
  if (!host) return common::unexpected(fmt::format("open MSIX: {}", host.error().message));
  int code = 0;
  zip_t* archive = zip_open(host->c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    return common::unexpected(fmt::format("open MSIX container: {}", zip_error_text(code)));
  }
  return ZipArchive(archive);
}

common::Expected<std::string, std::string> read_root_manifest(std::string_view package_path) {
  auto archive = open_msix(package_path);
  if (!archive) return common::unexpected(archive.error());
  zip_t* zip = archive->get();
  // The name must match exactly and sit at the archive root, with no encoding conversion, so a
  // manifest in a subfolder is not found.
  const zip_int64_t index = zip_name_locate(zip, "AppxManifest.xml", ZIP_FL_ENC_RAW);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (index < 0 || zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return common::unexpected(fmt::format("read root AppxManifest.xml: {}", zip_strerror(zip)));
  }
  // The declared size is checked only when libzip marks it valid; the read loop below enforces the
  // limit either way.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kManifestLimitBytes) {
    return common::unexpected(fmt::format("AppxManifest.xml is too large: {} bytes", stat.size));
  }
  std::unique_ptr<zip_file_t, EntryCloser> entry(
      zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!entry) {
    return common::unexpected(fmt::format("read root AppxManifest.xml: {}", zip_strerror(zip)));
  }
  // One byte more than the limit shows an entry that holds more than it declared.
  std::string text(kManifestLimitBytes + 1, '\0');
  size_t filled = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      return common::unexpected(
          fmt::format("read root AppxManifest.xml: {}", zip_file_strerror(entry.get())));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    // With a limit L, an entry of exactly L bytes fills L and then reads 0, while one of L + 1
    // bytes trips this check. The buffer never needs to grow.
    if (filled > kManifestLimitBytes) {
      return common::unexpected(fmt::format("AppxManifest.xml is too large: {} bytes", filled));
    }
  }
  text.resize(filled);
  // Decoding to scalar values and re-encoding must give back the same bytes. Any sequence that
  // changes on the round trip is rejected as invalid UTF-8.
  if (common::from_scalar_values(common::to_scalar_values(text)) != text) {
    return common::unexpected(
        std::string("decode AppxManifest.xml as UTF-8: stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace lumivane_lib::ai_tools::codex
