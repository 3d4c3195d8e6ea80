/*
 * Tests the settings INI store: where the configuration file lives, and how write_ini_value and
 * read_ini_value create, encode, edit and read it. Each test runs on a ScratchMachine, with path_
 * as the platform path and host_ as the same file on the host, so the exact bytes written can be
 * checked. New files are written as UTF-16 little-endian with a byte-order mark, while an existing
 * file without one stays single-byte. Reads trim Unicode white space, treat an empty value as
 * absent, and reject NUL, invalid UTF-16 and values long enough to have been cut.
 */
#include "settings/settings.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/temp_path.h"
#include "platform/text.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::settings {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string utf16_file(std::u16string_view text) {
  // FF FE is the UTF-16 little-endian byte-order mark, put before the encoded text to build what a
  // marked file holds.
  return "\xFF\xFE" + platform::text::utf16_to_le_bytes(text);
}

class SettingsTest : public ::testing::Test {
 protected:
  knt::test::ScratchMachine machine_;
  // Members initialise in declaration order, so machine_ exists before path_ is computed and host_
  // is mapped from it.
  std::string path_ = config_ini_path();
  fs::path host_ = machine_.host(path_);
};

TEST_F(SettingsTest, PathsFollowLocalAppData) {
  const auto local = platform::env::get("LOCALAPPDATA");
  ASSERT_TRUE(local.has_value());
  auto folder = app_data_dir();
  ASSERT_TRUE(folder.ok());
  // The data folder is LOCALAPPDATA plus one subfolder, and the INI file sits inside it.
  EXPECT_EQ(*folder, *local + "\\Corvanta");
  EXPECT_EQ(config_ini_path(), *local + "\\Corvanta\\cfg.ini");
}

TEST_F(SettingsTest, WithoutLocalAppDataTheTemporaryFolderServes) {
  platform::env::unset("LOCALAPPDATA");
  EXPECT_FALSE(app_data_dir().ok());
  // app_data_dir fails without the variable, yet config_ini_path still gives a path under the
  // temporary folder; no separator is added here, so temp_path's result must already end with one.
  EXPECT_EQ(config_ini_path(), platform::temp_path() + "Corvanta\\cfg.ini");
}

TEST_F(SettingsTest, WritingCreatesTheFolderAndAUtf16File) {
  // The folder does not exist yet, so the write itself must create it.
  ASSERT_FALSE(fs::exists(host_.parent_path()));
  ASSERT_TRUE(write_ini_value(path_, "AiTools", "CacheDirectory", "D:\\Corvanta_cache").ok());
  EXPECT_EQ(read_bytes(host_), utf16_file(u"[AiTools]\r\nCacheDirectory=D:\\Corvanta_cache\r\n"));
  // The lookup passes lower-case section and key names, so names are matched case-insensitively.
  auto value = read_ini_value(path_, "aitools", "cachedirectory");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, std::optional<std::string>("D:\\Corvanta_cache"));
}

TEST_F(SettingsTest, AnExistingFileWithoutMarkGetsNone) {
  // The existing LF lines are kept as they are, and the new section is appended with CRLF line
  // ends in single-byte text.
  write_bytes(host_, "[Frontend]\nTheme=dark\n");
  ASSERT_TRUE(write_ini_value(path_, "AiTools", "CacheDirectory", "C:\\x\\Corvanta_cache").ok());
  EXPECT_EQ(read_bytes(host_),
            "[Frontend]\nTheme=dark\n[AiTools]\r\nCacheDirectory=C:\\x\\Corvanta_cache\r\n");
}

TEST_F(SettingsTest, RoundTripsKeepOtherSectionsAndKeys) {
  write_bytes(host_, utf16_file(u"; product settings\r\n[Frontend]\r\nTheme=dark\r\n\r\n"
                                u"[AiTools]\r\nOther=1\r\nCacheDirectory=C:\\old\r\n"));
  // Replacing keeps the key in its place, the new Lang key goes to the end of its section before
  // the blank line, and the leading comment line stays.
  ASSERT_TRUE(write_ini_value(path_, "AiTools", "CacheDirectory", "D:\\new").ok());
  ASSERT_TRUE(write_ini_value(path_, "Frontend", "Lang", "zh-CN").ok());
  EXPECT_EQ(read_bytes(host_),
            utf16_file(u"; product settings\r\n[Frontend]\r\nTheme=dark\r\nLang=zh-CN\r\n\r\n"
                       u"[AiTools]\r\nOther=1\r\nCacheDirectory=D:\\new\r\n"));
  EXPECT_EQ(read_ini_value(path_, "Frontend", "Theme").value(), std::optional<std::string>("dark"));
  EXPECT_EQ(read_ini_value(path_, "AiTools", "Other").value(), std::optional<std::string>("1"));
}

TEST_F(SettingsTest, NulIsRejectedBeforeAnythingIsCreated) {
  using namespace std::string_literals;
  for (const auto& [section, key, value] :
       {std::tuple{"Ai\0Tools"s, "Key"s, "v"s}, std::tuple{"AiTools"s, "K\0"s, "v"s},
        std::tuple{"AiTools"s, "Key"s, "a\0b"s}}) {
    auto written = write_ini_value(path_, section, key, value);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "INI section, key, or value contains a NUL character");
  }
  // A NUL in the key of a read is refused too, and neither call may create the folder.
  auto read = read_ini_value(path_, "AiTools", "K\0ey"s);
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(fs::exists(host_.parent_path()));
}

TEST_F(SettingsTest, AnEmptyValueKeepsTheKey) {
  // An empty value still writes the key, with nothing after the equals sign.
  ASSERT_TRUE(write_ini_value(path_, "AiTools", "CacheDirectory", "").ok());
  EXPECT_EQ(read_bytes(host_), utf16_file(u"[AiTools]\r\nCacheDirectory=\r\n"));
  // Reading it back gives nullopt, the same as a missing key; the raw section lists the entry as
  // CacheDirectory= plus its terminating NUL, 16 units in all.
  EXPECT_EQ(read_ini_value(path_, "AiTools", "CacheDirectory").value(), std::nullopt);
  EXPECT_EQ(platform::profile::get_private_profile_section(path_, u"AiTools", 100),
            std::u16string(u"CacheDirectory=\0", 16));
}

TEST_F(SettingsTest, ReadingCreatesAnEmptyMarkedFileAndFindsNothing) {
  auto value = read_ini_value(path_, "AiTools", "CacheDirectory");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, std::nullopt);
  // Reading a missing file creates it, holding only the byte-order mark.
  EXPECT_EQ(read_bytes(host_), "\xFF\xFE");
}

TEST_F(SettingsTest, ValuesAreTrimmedOfUnicodeWhiteSpace) {
  // An ideographic space and a no-break space surround the value; trimming strips both, and a
  // value made only of white space reads as absent.
  write_bytes(host_, utf16_file(u"[AiTools]\r\nCacheDirectory=\u3000D:\\Corvanta_cache\u00A0\r\n"
                                u"Blank=\u3000\r\n"));
  EXPECT_EQ(read_ini_value(path_, "AiTools", "CacheDirectory").value(),
            std::optional<std::string>("D:\\Corvanta_cache"));
  EXPECT_EQ(read_ini_value(path_, "AiTools", "Blank").value(), std::nullopt);
}

TEST_F(SettingsTest, ValueLengthBoundary) {
  // The platform fills at most 32,767 units of the 32,768-unit buffer; a value that reaches that
  // many may have been cut.
  struct Case {
    size_t units;
    bool ok;
  };
  // 32766 units fit with room to spare; 32767 fills the platform's limit and is refused as
  // possibly cut, as is anything longer.
  for (const Case c : {Case{32766, true}, Case{32767, false}, Case{40000, false}}) {
    const std::u16string value(c.units, u'a');
    write_bytes(host_, utf16_file(u"[AiTools]\r\nCacheDirectory=" + value + u"\r\n"));
    auto read = read_ini_value(path_, "AiTools", "CacheDirectory");
    ASSERT_EQ(read.ok(), c.ok) << c.units;
    if (c.ok) {
      EXPECT_EQ(read->value().size(), c.units);
    } else {
      EXPECT_EQ(read.error().message, "INI value exceeds the supported length");
    }
  }
}

TEST_F(SettingsTest, InvalidUtf16IsAnError) {
  // The lone high surrogate D800 followed by z is not valid UTF-16, so the read fails.
  write_bytes(host_, utf16_file(u"[AiTools]\r\nCacheDirectory=a\xD800z\r\n"));
  EXPECT_FALSE(read_ini_value(path_, "AiTools", "CacheDirectory").ok());
}

TEST_F(SettingsTest, EnsureLeavesAnExistingFileAlone) {
  write_bytes(host_, "[A]\nk=v\n");
  // ensure_ini_file leaves the existing bytes unchanged, even though the file has no byte-order
  // mark.
  ASSERT_TRUE(ensure_ini_file(path_).ok());
  EXPECT_EQ(read_bytes(host_), "[A]\nk=v\n");
  // A bare file name has no parent folder to create, which is reported as an error.
  auto no_parent = ensure_ini_file("cfg.ini");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().message, "configuration file has no parent directory");
}

}  // namespace
}  // namespace lumivane_lib::settings
