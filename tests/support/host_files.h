// Host-side file access for tests: placing a file in a scratch machine's drive folder before the
// code under test looks at it, and reading back what it wrote.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace knt::test {

// Writes `content` to the host file, creating its folders.
inline void write_host_file(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The whole content of a host file ("" when it cannot be read).
inline std::string read_host_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a host folder, in byte order.
inline std::vector<std::string> host_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace knt::test
