// The payload resource "_7Z"/"APP.7Z": a 7z archive stored with its first two bytes exchanged,
// holding the product's files as the install folder receives them.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/resources.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so the
// entry comparison fails rather than the read.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file entry of a 7z archive in memory, by name; a read error fails the test.
std::map<std::string, std::string> unpack(const std::string& archive_bytes) {
  // archive_read_free releases the reader whenever the function returns, including on the early
  // return after a failed open.
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  // Only the 7z format is enabled, so data in any other format fails at open and the test is
  // failed with libarchive's message.
  archive_read_support_format_7zip(reader.get());
  std::map<std::string, std::string> files;
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) !=
      ARCHIVE_OK) {
    ADD_FAILURE() << "not a 7z archive: " << archive_error_string(reader.get());
    return files;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    // Each entry is read in one call into a buffer of the size its header declares. Fewer bytes
    // fail the test naming the entry, and the buffer is stored either way.
    std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    const la_ssize_t got = archive_read_data(reader.get(), data.data(), data.size());
    EXPECT_EQ(got, static_cast<la_ssize_t>(data.size())) << archive_entry_pathname(entry);
    files[archive_entry_pathname(entry)] = data;
  }
  return files;
}

TEST(Payload, TheResourceIsA7zArchiveWithItsSignatureBytesExchanged) {
  auto stored = platform::resources::find("_7Z", "App.7z");
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  // At least seven bytes make the four indexes read below and the swap of bytes 0 and 1 stay in
  // range.
  ASSERT_GT(stored->size(), 6u);
  // "7z\xBC\xAF\x27\x1C" is stored as "z7\xBC\xAF\x27\x1C".
  EXPECT_EQ((*stored)[0], 'z');
  EXPECT_EQ((*stored)[1], '7');
  EXPECT_EQ((*stored)[2], 0xBC);
  EXPECT_EQ((*stored)[3], 0xAF);

  // The bytes are copied and the first two swapped back, which restores the 7z signature; the
  // stored resource itself stays as it is.
  std::string restored(stored->begin(), stored->end());
  std::swap(restored[0], restored[1]);
  const auto files = unpack(restored);
  std::vector<std::string> names;
  // std::map yields names in byte order, so the expected list is sorted with uppercase before
  // lowercase, not in archive order.
  for (const auto& [name, data] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Corvanta-host.exe", "Corvanta.exe", "Uninstall.exe",
                                             "http.cer", "pqstat.dll", "quillop.dll",
                                             "udp_pq.dll"}));
  for (const auto& [name, data] : files) {
    // Every entry must equal, byte for byte, the staged file of the same name under
    // KNT_PAYLOAD_STAGE.
    EXPECT_EQ(data, read_file(fs::path(KNT_PAYLOAD_STAGE) / name)) << name;
    if (name != "http.cer") {
      // Each entry except the certificate must start with the ELF magic.
      EXPECT_EQ(data.substr(0, 4), "\x7f" "ELF") << name;
    }
  }
  EXPECT_TRUE(files.at("http.cer").starts_with("-----BEGIN CERTIFICATE-----"));
}

}  // namespace
