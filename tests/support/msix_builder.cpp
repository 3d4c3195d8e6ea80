/*
 * Builds test MSIX packages: appx_manifest fills a fixed manifest template from the layout,
 * write_msix puts together the entry list, and write_zip writes that list with libzip. Entries
 * come in a set order: the manifest, a minimal "[Content_Types].xml", a placeholder executable
 * when layout.files does not hold one, then layout.files as given. Failures are gtest ASSERTs,
 * which end the current void function rather than throwing.
 */
#include "support/msix_builder.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

namespace knt::test {

std::string appx_manifest(const MsixLayout& layout) {
  std::string dependencies;
  // With no dependencies this stays empty and the Dependencies element holds only
  // TargetDeviceFamily.
  for (const auto& [name, min_version] : layout.dependencies) {
    dependencies += fmt::format(
        "    <PackageDependency Name=\"{}\" MinVersion=\"{}\" Publisher=\"CN=Microsoft\" />\n", name,
        min_version);
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\n"
      "  <Identity Name=\"{}\" Version=\"{}\" Publisher=\"{}\" ProcessorArchitecture=\"{}\" />\n"
      "  <Dependencies>\n"
      "    <TargetDeviceFamily Name=\"Windows.Desktop\" MinVersion=\"{}\" "
      "MaxVersionTested=\"10.0.26100.0\" />\n"
      "{}"
      "  </Dependencies>\n"
      "  <Applications>\n"
      "    <Application Id=\"{}\" Executable=\"{}\" EntryPoint=\"Windows.FullTrustApplication\" />\n"
      "  </Applications>\n"
      "</Package>\n",
      layout.name, layout.version, layout.publisher, layout.architecture, layout.min_os_version,
      dependencies, layout.application_id, layout.executable);
}

void write_zip(const std::filesystem::path& host_path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::create_directories(host_path.parent_path());
  int error = 0;
  // ZIP_TRUNCATE makes an existing file at this path start empty instead of being added to.
  zip_t* archive = zip_open(host_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open " << error;
  for (const auto& [name, bytes] : entries) {
    // libzip copies the bytes when it writes the archive on close: keep them until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    // Names are stored flagged as UTF-8; without ZIP_FL_OVERWRITE a name already in the archive
    // makes zip_file_add fail, so a duplicate entry fails the test with that name.
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

void write_msix(const std::filesystem::path& host_path, const MsixLayout& layout) {
  std::vector<std::pair<std::string, std::string>> entries;
  // value_or takes its argument by value, so the manifest text is generated even when
  // layout.manifest replaces it.
  entries.emplace_back("AppxManifest.xml", layout.manifest.value_or(appx_manifest(layout)));
  entries.emplace_back("[Content_Types].xml", "<Types/>");
  std::string executable = layout.executable;
  // Backslashes become slashes, so the default "app\\Codex.exe" becomes the entry name
  // "app/Codex.exe"; layout.files must use that form for the match below.
  std::replace(executable.begin(), executable.end(), '\\', '/');
  const bool listed = std::any_of(layout.files.begin(), layout.files.end(),
                                  [&](const auto& file) { return file.first == executable; });
  // An empty executable adds no placeholder.
  if (!executable.empty() && !listed) entries.emplace_back(executable, "MZ test program");
  for (const auto& file : layout.files) entries.push_back(file);
  // entries lives until write_zip has returned, which is after zip_close has read the buffers it
  // points into.
  write_zip(host_path, entries);
}

}  // namespace knt::test
