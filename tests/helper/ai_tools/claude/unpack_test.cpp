// Unpacking Claude.zip: entries land under the task folder in archive order; links, names that
// leave the folder and more than 8 GiB in all are refused before the offending entry is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai_tools/claude/claude.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"
#include "support/zip_fixtures.h"
#include "zip_writer.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace fs = std::filesystem;
constexpr const char* kPackage = "C:\\Cache\\Claude.zip";
constexpr const char* kTask = "C:\\Cache\\task";

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UnpackTest : public ::testing::Test {
 protected:
  TextResult unpack(const std::vector<test::ZipEntry>& entries) {
    test::write_zip(machine_.host(kPackage), entries);
    return unpack_package(kPackage, kTask);
  }
  // The host path of a name below the task folder, spelled as given: a refused name such as
  // "con.txt" has no Windows path to map.
  fs::path task(std::string relative) const {
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return (machine_.host(kTask) / relative).lexically_normal();
  }

  knt::test::ScratchMachine machine_;
};

TEST_F(UnpackTest, WritesFoldersAndFilesAndReplacesAnExistingFile) {
  fs::create_directories(task("Claude"));
  std::ofstream(task("Claude\\Claude.msix")) << "old content that is longer";
  auto unpacked = unpack(test::claude_entries({"2.1.30"}));
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read(task("Claude\\Claude.msix")), "msix");
  EXPECT_EQ(read(task("Claude\\2.1.30\\claude.exe")), "claude.exe");
  EXPECT_TRUE(fs::is_regular_file(task("Claude\\2.1.30\\.verified")));
}

struct Refusal {
  const char* label;
  std::vector<test::ZipEntry> entries;
  std::string error;
  const char* not_written;  // the refused entry's would-be path
};

TEST_F(UnpackTest, RefusesUnsafeEntriesBeforeWritingThem) {
  const uint64_t limit = kExtractedSizeLimit;
  const std::vector<Refusal> cases = {
      {"climbs out", {{.name = "Claude/a.txt", .data = "a"}, {.name = "Claude/../../evil.txt", .data = "x"}},
       "Claude.zip contains an unsafe path: Claude/../../evil.txt", "..\\evil.txt"},
      {"absolute", {{.name = "/etc/evil.txt", .data = "x"}}, "Claude.zip contains an unsafe path: /etc/evil.txt",
       "etc\\evil.txt"},
      {"drive", {{.name = "C:/evil.txt", .data = "x"}}, "Claude.zip contains an unsafe path: C:/evil.txt",
       "evil.txt"},
      {"link", {{.name = "Claude/link", .data = "/etc/passwd", .unix_mode = 0120777}},
       "Claude.zip contains a symbolic link: Claude/link", "Claude\\link"},
      {"device", {{.name = "Claude/con.txt", .data = "x"}}, "Claude.zip contains an unsafe path: Claude/con.txt",
       "Claude\\con.txt"},
      {"device folder", {{.name = "COM1/x", .data = "x"}}, "Claude.zip contains an unsafe path: COM1/x",
       "COM1"},
      {"trailing dot", {{.name = "Claude/x.", .data = "x"}}, "Claude.zip contains an unsafe path: Claude/x.",
       "Claude\\x."},
      {"trailing space", {{.name = "Claude/x ", .data = "x"}}, "Claude.zip contains an unsafe path: Claude/x ",
       "Claude\\x "},
      {"8 GiB + 1 in all",
       {{.name = "Claude/a.txt", .data = "0123456789"},
        {.name = "Claude/huge.bin", .data = "y", .declared_size = limit - 10 + 1}},
       "Claude.zip extracted content exceeds the 8 GiB safety limit", "Claude\\huge.bin"},
  };
  for (const Refusal& c : cases) {
    fs::remove_all(task(""));
    auto unpacked = unpack(c.entries);
    ASSERT_FALSE(unpacked) << c.label;
    EXPECT_EQ(unpacked.error(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(task(c.not_written))) << c.label;
  }
  // Entries before the refused one stay written.
  EXPECT_EQ(read(task("Claude\\a.txt")), "0123456789");
}

// Names that differ in case only are one name, as on Windows: a file over a folder of another
// spelling fails, and files of every spelling of a folder go into that one folder.
TEST_F(UnpackTest, NamesThatDifferInCaseOnlyAreOneName) {
  auto refused = unpack({{.name = "Claude/a.txt", .data = "a"},
                         {.name = "Claude/b/x", .data = "x"},
                         {.name = "Claude/B/y", .data = "y"},
                         {.name = "Claude/B", .data = "file"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create Claude.zip output file failed: ")) << refused.error();
  EXPECT_EQ(knt::test::host_names(task("Claude")), (std::vector<std::string>{"a.txt", "b"}));
  EXPECT_EQ(knt::test::host_names(task("Claude\\b")), (std::vector<std::string>{"x", "y"}));

  fs::remove_all(task(""));
  const std::string lower = "\xD1\x84", upper = "\xD0\xA4";  // ф Ф
  auto unpacked = unpack({{.name = "Claude/" + lower + "/a", .data = "a"},
                          {.name = "Claude/" + upper + "/b", .data = "b"},
                          {.name = "Claude/" + upper + "/z", .data = "z"},
                          {.name = "Claude/" + lower + "/Z", .data = "Z"}});
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(knt::test::host_names(task("Claude")), std::vector<std::string>{lower});
  EXPECT_EQ(knt::test::host_names(task("Claude\\" + lower)), (std::vector<std::string>{"a", "b", "z"}));
  EXPECT_EQ(read(task("Claude\\" + lower + "\\z")), "Z");
}

TEST_F(UnpackTest, ADeclaredTotalOfExactlyEightGibibytesPassesTheLimit) {
  // The declared total may reach the limit; the entry's real data is then checked against it.
  auto unpacked = unpack({{.name = "Claude/a.txt", .data = "0123456789"},
                          {.name = "Claude/big.bin", .data = "y", .declared_size = kExtractedSizeLimit - 10}});
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().find("extract"), 0u) << unpacked.error();
  EXPECT_EQ(unpacked.error().find("limit"), std::string::npos) << unpacked.error();
}

TEST_F(UnpackTest, AnEntryHoldingMoreThanItDeclaresIsRefused) {
  auto unpacked = unpack({{.name = "Claude/a.txt", .data = "longer than declared", .declared_size = 3}});
  ASSERT_FALSE(unpacked);
  EXPECT_NE(unpacked.error().find("failed"), std::string::npos) << unpacked.error();
  EXPECT_FALSE(fs::exists(task("Claude\\a.txt")));
}

// Sets the uncompressed size every header of the archive's one entry declares.
void declare_size(const fs::path& archive, uint32_t size) {
  std::string bytes = read(archive);
  for (size_t at = 0; at + 30 <= bytes.size(); ++at) {
    const std::string_view tag(bytes.data() + at, 4);
    const size_t field = tag == "PK\x03\x04" ? 22 : tag == "PK\x01\x02" ? 24 : 0;
    for (size_t i = 0; field != 0 && i < 4; ++i) bytes[at + field + i] = static_cast<char>(size >> (8 * i));
  }
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(UnpackTest, ADeflatedEntryHoldingLessThanItDeclaresIsRefused) {
  // libzip deflates the entry; its reader stops at the end of the data without an error.
  const fs::path archive = machine_.host(kPackage);
  fs::create_directories(archive.parent_path());
  knt::test::write_zip_entries(archive, {{.name = "Claude/big.bin", .data = std::string(1000, 'b')}});
  declare_size(archive, 100'000'000);
  auto unpacked = unpack_package(kPackage, kTask);
  ASSERT_FALSE(unpacked);
  EXPECT_TRUE(unpacked.error().ends_with("failed: the entry holds 1000 bytes but declares 100000000"))
      << unpacked.error();
  EXPECT_FALSE(fs::exists(task("Claude\\big.bin")));
}

TEST_F(UnpackTest, TheArchivesRootEntryIsTheTaskFolderAndControlCharactersAreRefused) {
  // `bsdtar -C dir .` writes "./" first.
  const fs::path archive = machine_.host(kPackage);
  fs::create_directories(archive.parent_path());
  knt::test::write_zip_entries(archive, {{.name = "./"}, {.name = "./Claude/a.txt", .data = "a"}});
  auto unpacked = unpack_package(kPackage, kTask);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read(task("Claude\\a.txt")), "a");

  // The stored name is checked, not libzip's code-page reading of it ("\x01" as a smiley).
  fs::remove_all(task(""));
  knt::test::write_zip_entries(archive, {{.name = "Claude/a\x01" "b.txt", .data = "x"}});
  auto refused = unpack_package(kPackage, kTask);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Claude.zip contains an unsafe path: Claude/a\xE2\x98\xBA" "b.txt");
  EXPECT_FALSE(fs::exists(task("Claude")));
}

TEST_F(UnpackTest, MissingAndForeignFilesFailToOpen) {
  auto missing = unpack_package("C:\\Cache\\none.zip", kTask);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("open Claude.zip: ")) << missing.error();
  fs::create_directories(machine_.host("C:\\Cache"));
  std::ofstream(machine_.host(kPackage)) << "not a zip at all";
  auto foreign = unpack_package(kPackage, kTask);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().starts_with("open Claude.zip container: ")) << foreign.error();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
