// The downloaded MSIX as a ZIP archive (libzip), opened read-only through the machine's path
// mapping, and its root AppxManifest.xml.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <zip.h>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex {

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;

inline constexpr uint64_t kManifestLimitBytes = 4194304;

// "open MSIX: {}" when the file cannot be opened, "open MSIX container: {}" when it is no ZIP.
common::Expected<ZipArchive, std::string> open_msix(std::string_view package_path);

// The root entry "AppxManifest.xml" (exact name) as UTF-8 text of at most 4 MiB; errors "read
// root AppxManifest.xml: {}", "AppxManifest.xml is too large: {} bytes", "decode
// AppxManifest.xml as UTF-8: {}".
common::Expected<std::string, std::string> read_root_manifest(std::string_view package_path);

}  // namespace lumivane_lib::ai_tools::codex
