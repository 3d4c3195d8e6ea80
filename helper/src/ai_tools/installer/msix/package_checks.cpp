/*
 * Validates an MSIX file before it is deployed. check_package requires a .msix name and an
 * existing file, resolves the canonical path, and opens the file as a read-only zip archive. It
 * then finds the root AppxManifest.xml entry, reads it as UTF-8 within a size limit, parses it,
 * and requires the manifest identity to match the expected one case-insensitively. Each failure
 * becomes a non-retryable MsixPackageInvalid StepFailure, with an OS_ERROR_ source where an OS
 * code exists.
 */
#include "ai_tools/installer/msix/package_checks.h"

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "ai_tools/inventory/inventory.h"
#include "common/unicode.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/host_path_sink.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::installer::msix {
namespace {

namespace path = platform::path;

struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive opened
  // read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Every package-check failure is non-retryable and optionally carries a source code such as
// OS_ERROR_2.
StepFailure invalid(std::string detail, std::optional<std::string> source = std::nullopt) {
  return failure(codes::kMsixPackageInvalid, AiToolsErrorKind::MsixPackageInvalid, false,
                 std::move(source), std::move(detail));
}

std::string os_error(uint32_t code) { return fmt::format("OS_ERROR_{}", code); }

// The path as the file system spells it, with links resolved.
common::Expected<std::string, StepFailure> canonicalize(std::string_view package_path) {
  auto fail = [](const platform::Error& error) {
    return common::unexpected(invalid("canonicalize package path: " + error.message, os_error(error.code)));
  };
  auto resolved = platform::file_ops::resolved_path(package_path);
  if (!resolved) return fail(resolved.error());
  auto kind = platform::file_ops::entry_kind(*resolved, platform::file_ops::Links::Follow);
  if (!kind) return fail(kind.error());
  if (*kind == platform::file_ops::EntryKind::Missing) {
    // A resolved path that names nothing is reported as ENOENT against the caller's original path.
    return fail(platform::error_from_errno(ENOENT, std::string(package_path)));
  }
  return std::move(*resolved);
}

// The manifest entry's text, at most kManifestLimit bytes of UTF-8.
common::Expected<std::string, StepFailure> read_manifest(zip_t* archive, uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    return common::unexpected(invalid(fmt::format("read root AppxManifest.xml: {}", zip_strerror(archive))));
  }
  // A header size over the limit is refused before any data is read; a header without a valid size
  // goes on to the bounded read loop.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kManifestLimit) {
    return common::unexpected(invalid(fmt::format("AppxManifest.xml exceeds {} bytes", kManifestLimit)));
  }
  std::unique_ptr<zip_file_t, EntryCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) {
    return common::unexpected(invalid(fmt::format("read root AppxManifest.xml: {}", zip_strerror(archive))));
  }
  // One byte beyond the limit shows an entry whose header understates its size.
  std::string text(kManifestLimit + 1, '\0');
  uint64_t done = 0;
  // zip_fread may return fewer bytes than asked for, so reading repeats until the buffer is full
  // or the entry ends.
  while (done < text.size()) {
    const zip_int64_t got = zip_fread(file.get(), text.data() + done, text.size() - done);
    if (got < 0) {
      return common::unexpected(
          invalid(fmt::format("read root AppxManifest.xml: {}", zip_file_strerror(file.get()))));
    }
    // A zero-byte read marks the end of the entry.
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  // Reaching limit plus one bytes means the real content is too large, whatever the header
  // claimed.
  if (done > kManifestLimit) {
    return common::unexpected(invalid(fmt::format("AppxManifest.xml exceeds {} bytes", kManifestLimit)));
  }
  text.resize(done);
  if (!common::is_valid_utf8(text)) {
    return common::unexpected(invalid("decode AppxManifest.xml as UTF-8: invalid UTF-8 sequence"));
  }
  return text;
}

}  // namespace

std::optional<uint64_t> open_manifest_entry(zip* archive) {
  // Matching is on raw bytes, case-sensitive and on the full entry name, so a manifest in a
  // subfolder or spelled in another case is not found.
  const zip_int64_t index = zip_name_locate(archive, "AppxManifest.xml", ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<uint64_t>(index);
}

common::Expected<CheckedPackage, StepFailure> check_package(std::string_view package_path,
                                                            std::string_view expected_identity) {
  const bool msix_name =
      path::ascii_lower(path::extension(path::file_name(package_path))) == ".msix";
  if (!msix_name || !inventory::is_existing_file(package_path)) {
    return common::unexpected(invalid(fmt::format("path is not an MSIX file path={} expected_identity={}",
                                                  package_path, expected_identity)));
  }
  auto canonical = canonicalize(package_path);
  if (!canonical) return common::unexpected(std::move(canonical.error()));

  // Opening the file only proves it can be read; libzip opens the archive again by host path
  // below.
  auto opened = platform::open_for_read(*canonical);
  if (!opened) {
    return common::unexpected(invalid("open MSIX: " + opened.error().message, os_error(opened.code())));
  }
  auto host = platform::host_path_for_sink(*canonical);
  int zip_error = 0;
  // If no host path can be made, zip_open is skipped and the failure is reported with zip_error
  // still 0.
  Archive archive(host ? zip_open(host->c_str(), ZIP_RDONLY, &zip_error) : nullptr);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_error);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::unexpected(invalid("open MSIX container: " + text));
  }
  auto index = open_manifest_entry(archive.get());
  if (!index) return common::unexpected(invalid("read root AppxManifest.xml: entry not found"));
  auto text = read_manifest(archive.get(), *index);
  if (!text) return common::unexpected(std::move(text.error()));

  auto manifest = inventory::msix::parse_appx_manifest(*text);
  if (!manifest) return common::unexpected(invalid(std::move(manifest.error())));
  // Identity names are compared ASCII case-insensitively, matching the comparison used when
  // verifying the registration.
  if (path::ascii_lower(manifest->identity_name) != path::ascii_lower(expected_identity)) {
    return common::unexpected(invalid(fmt::format("identity mismatch expected={} actual={}",
                                                  expected_identity, manifest->identity_name)));
  }
  return CheckedPackage{std::move(*canonical), std::move(*manifest)};
}

}  // namespace lumivane_lib::ai_tools::installer::msix
