// Codex-like MSIX packages for tests: a ZIP archive with AppxManifest.xml and any other entries,
// written with libzip. Entries may be symbolic links or carry hostile names; one form writes the
// central directory by hand so that an entry can declare a size it does not hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace knt::test {

struct ZipEntry {
  std::string name;  // a trailing "/" makes a folder entry
  std::string data{};
  bool symlink = false;  // a Unix symbolic link whose target is `data`
};

// A manifest of identity `name` and `version`, x64, one Application whose Executable is
// `executable`, Windows.Desktop from 10.0.19041.0.
std::string codex_manifest(const std::string& executable = "app\\Codex.exe",
                           const std::string& version = "26.2.0.0",
                           const std::string& name = "OpenAI.Codex");

// Writes the entries in order; fails the test when libzip refuses.
void write_zip_entries(const std::filesystem::path& host_path, const std::vector<ZipEntry>& entries);

// A Codex package: the manifest, app\Codex.exe and app\resources\app.asar.
void write_codex_package(const std::filesystem::path& host_path,
                         const std::string& manifest = codex_manifest());

// A stored-entry archive written byte by byte; declared_size overrides the entry's uncompressed
// size in the central directory (with a ZIP64 field when it needs one).
struct RawZipEntry {
  std::string name;
  std::string data;
  std::optional<uint64_t> declared_size{};
};
void write_raw_zip(const std::filesystem::path& host_path, const std::vector<RawZipEntry>& entries);

}  // namespace knt::test
