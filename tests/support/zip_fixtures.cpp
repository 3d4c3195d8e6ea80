/*
 * Builds ZIP fixtures in two ways. write_zip_entries goes through libzip: it copies each entry's
 * bytes into a buffer the archive then owns, and sets Unix mode bits in each file entry's external
 * attributes. write_raw_zip assembles stored records by hand with little-endian helpers. It puts
 * one local header plus data per entry into a body, then adds a matching central directory record.
 * Last comes the end record, giving the counts, the directory size and the directory offset.
 */
#include "support/zip_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

namespace knt::test {
namespace {

// Unix st_mode values (a symlink, and a regular file with 0644), stored in the high 16 bits of the
// external attributes.
constexpr uint32_t kUnixSymlinkMode = 0120777;
constexpr uint32_t kUnixFileMode = 0100644;

// ZIP fields are little-endian, low byte first: 0x1234 is written as 34 12.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
  put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string codex_manifest(const std::string& executable, const std::string& version,
                           const std::string& name) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\n"
         "  <Identity Name=\"" + name + "\" Publisher=\"CN=OpenAI\" Version=\"" + version +
         "\" ProcessorArchitecture=\"x64\" />\n"
         "  <Dependencies>\n"
         "    <TargetDeviceFamily Name=\"Windows.Desktop\" MinVersion=\"10.0.19041.0\" "
         "MaxVersionTested=\"10.0.22621.0\" />\n"
         "  </Dependencies>\n"
         "  <Applications>\n"
         "    <Application Id=\"App\" Executable=\"" + executable + "\" EntryPoint=\"Windows.FullTrustApplication\" />\n"
         "  </Applications>\n"
         "</Package>\n";
}

void write_zip_entries(const std::filesystem::path& host_path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(host_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << "zip_open " << code;
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    // A trailing slash makes a directory entry, which gets no data and no mode attributes.
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip copies nothing until zip_close, so the source keeps its own copy of the bytes.
      // (libzip does not free an empty buffer, so an empty entry gets none.)
      void* copy = nullptr;
      if (!entry.data.empty()) {
        copy = malloc(entry.data.size());
        memcpy(copy, entry.data.data(), entry.data.size());
      }
      // The last argument tells libzip to free the copy; an empty entry passes a null buffer of
      // length 0.
      zip_source_t* source = zip_source_buffer(archive, copy, entry.data.size(), copy ? 1 : 0);
      ASSERT_NE(source, nullptr);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A name that is not UTF-8 (a control character) is stored as its bytes, flagged as none.
      if (index < 0) index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_GUESS);
      // Freed here only on failure; once an entry is added, the archive owns the source.
      if (index < 0) zip_source_free(source);
    }
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    const uint32_t mode = entry.symlink ? kUnixSymlinkMode : kUnixFileMode;
    if (!entry.name.ends_with('/')) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_UNIX, mode << 16),
                0);
    }
  }
  // zip_close writes the file, and the sources' bytes are read only at this point.
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

void write_codex_package(const std::filesystem::path& host_path, const std::string& manifest) {
  write_zip_entries(host_path, {
                           {.name = "AppxManifest.xml", .data = manifest},
                           {.name = "app/", .data = {}},
                           {.name = "app/Codex.exe", .data = "\x7f" "ELF codex stand-in"},
                           {.name = "app/resources/app.asar", .data = "asar"},
                           {.name = "[Content_Types].xml", .data = "<Types/>"},
                       });
}

void write_raw_zip(const std::filesystem::path& host_path, const std::vector<RawZipEntry>& entries) {
  std::string body;
  std::string directory;
  for (const RawZipEntry& entry : entries) {
    const uint32_t offset = static_cast<uint32_t>(body.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
              static_cast<uInt>(entry.data.size())));
    const uint32_t size = static_cast<uint32_t>(entry.data.size());
    put32(body, 0x04034b50);
    // Version 20, then flags, method 0 (stored), time and date, all zero.
    put16(body, 20); put16(body, 0); put16(body, 0); put16(body, 0); put16(body, 0);
    // The data is stored, so the compressed and uncompressed sizes both equal the real length.
    put32(body, crc); put32(body, size); put32(body, size);
    put16(body, static_cast<uint16_t>(entry.name.size())); put16(body, 0);
    body += entry.name;
    body += entry.data;

    // Only the directory carries the declared size; the local header above keeps the real one. A
    // declared value of 0xFFFFFFFF or more puts 0xFFFFFFFF in the size field and the full value in
    // an 8-byte extra field.
    const uint64_t declared = entry.declared_size.value_or(size);
    const bool zip64 = declared >= 0xFFFFFFFFull;
    std::string extra;
    if (zip64) {
      put16(extra, 0x0001);
      put16(extra, 8);
      put64(extra, declared);
    }
    put32(directory, 0x02014b50);
    // Version made by and version needed are both 45, followed by zero flags, method, time and
    // date.
    put16(directory, 45); put16(directory, 45); put16(directory, 0); put16(directory, 0);
    put16(directory, 0); put16(directory, 0);
    put32(directory, crc); put32(directory, size);
    put32(directory, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(declared));
    put16(directory, static_cast<uint16_t>(entry.name.size()));
    put16(directory, static_cast<uint16_t>(extra.size()));
    // Comment length, disk number, internal attributes and external attributes are all zero.
    put16(directory, 0); put16(directory, 0); put16(directory, 0); put32(directory, 0);
    put32(directory, offset);
    directory += entry.name;
    directory += extra;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0); put16(end, 0);
  // Entries on this disk and entries in total, which are equal since there is one disk.
  put16(end, static_cast<uint16_t>(entries.size())); put16(end, static_cast<uint16_t>(entries.size()));
  put32(end, static_cast<uint32_t>(directory.size())); put32(end, static_cast<uint32_t>(body.size()));
  put16(end, 0);
  // trunc replaces any existing file. The three parts are written in order, so the directory
  // offset equals the body's size.
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out << body << directory << end;
  ASSERT_TRUE(out.good());
}

}  // namespace knt::test
