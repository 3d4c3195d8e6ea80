// ZIP files for the Claude route's tests, written byte by byte so that a test can give an entry
// any name, a Unix mode (a link) or a declared size that its data does not have. Entries are
// stored (not compressed); a declared size of 4 GiB or more is written in a ZIP64 field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumivane_lib::ai_tools::claude::test {

struct ZipEntry {
  std::string name;
  std::string data{};
  std::optional<uint64_t> declared_size{};  // the uncompressed size the headers give
  uint32_t unix_mode = 0100644;             // 0120777 marks a link
};

class ZipBytes {
 public:
  void u16(uint32_t v) { for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); }
  void u32(uint64_t v) { for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); }
  void u64(uint64_t v) { for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); }
  void text(const std::string& s) { bytes_ += s; }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

inline void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  ZipBytes local;
  ZipBytes central;
  for (const ZipEntry& entry : entries) {
    const uint64_t size = entry.declared_size.value_or(entry.data.size());
    const bool zip64 = size >= 0xFFFFFFFFull;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    const size_t offset = local.size();
    local.u32(0x04034b50);
    local.u16(zip64 ? 45 : 20);
    local.u16(0x0800);  // UTF-8 names
    local.u16(0);
    local.u16(0);
    local.u16(0x21);
    local.u32(crc);
    local.u32(entry.data.size());
    local.u32(zip64 ? 0xFFFFFFFFull : size);
    local.u16(static_cast<uint32_t>(entry.name.size()));
    local.u16(zip64 ? 12 : 0);
    local.text(entry.name);
    if (zip64) {
      local.u16(1);
      local.u16(8);
      local.u64(size);
    }
    local.text(entry.data);

    central.u32(0x02014b50);
    central.u16((3u << 8) | 45u);  // made on Unix
    central.u16(zip64 ? 45 : 20);
    central.u16(0x0800);
    central.u16(0);
    central.u16(0);
    central.u16(0x21);
    central.u32(crc);
    central.u32(entry.data.size());
    central.u32(zip64 ? 0xFFFFFFFFull : size);
    central.u16(static_cast<uint32_t>(entry.name.size()));
    central.u16(zip64 ? 12 : 0);
    central.u16(0);
    central.u16(0);
    central.u16(0);
    central.u32(static_cast<uint64_t>(entry.unix_mode) << 16);
    central.u32(offset);
    central.text(entry.name);
    if (zip64) {
      central.u16(1);
      central.u16(8);
      central.u64(size);
    }
  }
  ZipBytes end;
  end.u32(0x06054b50);
  end.u16(0);
  end.u16(0);
  end.u16(static_cast<uint32_t>(entries.size()));
  end.u16(static_cast<uint32_t>(entries.size()));
  end.u32(central.size());
  end.u32(local.size());
  end.u16(0);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << local.bytes() << central.bytes() << end.bytes();
}

// The smallest valid Claude package: Claude/Claude.msix (any bytes) and the runtime folders named.
inline std::vector<ZipEntry> claude_entries(const std::vector<std::string>& runtime_versions) {
  std::vector<ZipEntry> entries{{.name = "Claude/"}, {.name = "Claude/Claude.msix", .data = "msix"}};
  for (const std::string& version : runtime_versions) {
    for (const char* name : {".payload", ".verified", "claude.exe"}) {
      entries.push_back({.name = "Claude/" + version + "/" + name, .data = name});
    }
  }
  return entries;
}

}  // namespace lumivane_lib::ai_tools::claude::test
