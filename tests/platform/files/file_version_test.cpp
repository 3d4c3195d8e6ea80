/*
 * Checks that a dotted four-part version string becomes two 32-bit words, and that the program's
 * own version is read from its resource table.
 */
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include "platform/resources.h"

namespace platform::file_version {
namespace {

TEST(FileVersionTest, ParsesFourSixteenBitParts) {
  auto version = parse("1.2.3.36\r\n");
  ASSERT_TRUE(version);
  // The parts pack in pairs, the first of each pair in the upper sixteen bits: 1 and 2 give
  // 0x00010002, and 3 and 36 (0x24) give 0x00030024.
  EXPECT_EQ(version->file_version_ms, 0x00010002u);
  EXPECT_EQ(version->file_version_ls, 0x00030024u);
  // Three or five parts, an empty part, a part over 65535, letters, an empty string and a trailing
  // space are each refused with the same code, while the trailing CR LF above is accepted.
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "1..3.4", "65536.0.0.0", "a.b.c.d", "", "1.2.3.4 "}) {
    auto refused = parse(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.code(), 13u) << bad;
  }
}

TEST(FileVersionTest, TheProgramsVersionComesFromItsVersionResource) {
  resources::set_table_for_testing({{"#16", "#1", "1.0.0.36\n"}});
  auto version = program_file_version();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->file_version_ms, 0x00010000u);
  EXPECT_EQ(version->file_version_ls, 36u);
  // With the table emptied, the lookup fails with its own code; the program's table is put back so
  // later tests see it.
  resources::set_table_for_testing({});
  auto missing = program_file_version();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.code(), 1813u);
  resources::restore_program_table();
}

}  // namespace
}  // namespace platform::file_version
