// The payload copy of the portable route: a package folder of many files is copied with a few
// folder listings for the whole folder, not one or two for every file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "ai_tools/codex/portable/payload.h"
#include "platform/file_faults.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;

TEST(PayloadCopy, ManyFilesInOneFolderCostAFewListingsOfIt) {
  knt::test::ScratchMachine machine;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) {
    write_host_file(machine.host(fmt::format("C:\\Package\\app\\file{:03}.dll", i)), std::to_string(i));
  }
  write_host_file(machine.host("C:\\Package\\app\\resources\\app.asar"), "asar");
  const uint64_t before = platform::file_faults::folder_listings();
  auto copied = copy_payload("C:\\Package\\app", "C:\\Work\\payload");
  ASSERT_TRUE(copied) << copied.error();
  // Each of the two folders: its source listed, its target swept and listed, and the lookups of
  // the paths' folders.
  EXPECT_LE(platform::file_faults::folder_listings() - before, 12u);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(read_host_file(machine.host(fmt::format("C:\\Work\\payload\\file{:03}.dll", i))), std::to_string(i));
  }
  EXPECT_EQ(read_host_file(machine.host("C:\\Work\\payload\\resources\\app.asar")), "asar");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex::portable
