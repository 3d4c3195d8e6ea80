// Host-side file access for tests: placing a file in a scratch machine's drive folder before the
// code under test looks at it, and reading back what it wrote.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// Which file or folder stands at a host path (its inode number), 0 when nothing does: the same
// number is the same folder, however it was renamed meanwhile.
inline uint64_t host_entry_id(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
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

// Everything below a host folder: relative path -> content, "<dir>" for a folder. Empty when the
// folder is missing.
using HostTree = std::map<std::string, std::string>;

inline HostTree read_host_tree(const std::filesystem::path& root) {
  HostTree tree;
  if (!std::filesystem::is_directory(root)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? std::string("<dir>") : read_host_file(entry.path());
  }
  return tree;
}

// The paths whose content differs between two trees, or that only one of them holds.
inline std::vector<std::string> tree_differences(const HostTree& got, const HostTree& want) {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : want) {
    const auto found = got.find(path);
    if (found == got.end() || found->second != bytes) paths.push_back(path);
  }
  for (const auto& [path, bytes] : got) {
    if (!want.contains(path)) paths.push_back(path);
  }
  return paths;
}

}  // namespace knt::test
