// Test MSIX packages: an AppxManifest.xml made from a few fields and a ZIP (libzip) holding it
// with the package's files, written to a host path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace knt::test {

struct MsixLayout {
  std::string name = "OpenAI.Codex";
  std::string version = "26.1.2.0";
  std::string architecture = "x64";
  std::string publisher = "CN=OpenAI Test";
  std::string application_id = "App";
  std::string executable = "app\\Codex.exe";
  // (name, min version) of each PackageDependency.
  std::vector<std::pair<std::string, std::string>> dependencies{};
  std::string min_os_version = "10.0.17763.0";
  // Replaces the generated manifest text when set.
  std::optional<std::string> manifest{};
  // Further entries (name, bytes); the executable is added with a few bytes unless listed here.
  std::vector<std::pair<std::string, std::string>> files{};
};

std::string appx_manifest(const MsixLayout& layout);
// Writes the package; fails the test when it cannot.
void write_msix(const std::filesystem::path& host_path, const MsixLayout& layout);
// A ZIP of exactly these entries.
void write_zip(const std::filesystem::path& host_path,
               const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace knt::test
