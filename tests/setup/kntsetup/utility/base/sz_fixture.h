// 7z archives made at test time with libarchive's 7z writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace knt::test {

struct SzEntry {
  std::string name{};  // "a/b/c.txt"; a folder is named without a trailing "/"
  std::string data{};
  bool folder = false;
  unsigned mode = 0644;  // permission bits; no write bit makes the entry read-only
  int64_t mtime = 1700000000;
};

enum class SzMethod { Store, Lzma2 };

// The archive's bytes.
std::string make_7z(const std::vector<SzEntry>& entries, SzMethod method = SzMethod::Lzma2);

// The offset of `needle` in `archive` (for corrupting a stored file's data); throws if absent.
size_t offset_of(const std::string& archive, const std::string& needle);

}  // namespace knt::test
