// The Claude runtime copy: a runtime folder of many files is copied with a few folder listings
// for the whole folder, not one or two for every file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "ai_tools/claude/claude.h"
#include "platform/file_faults.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;

TEST(RuntimeCopy, ManyFilesInOneFolderCostAFewListingsOfIt) {
  knt::test::ScratchMachine machine;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) {
    write_host_file(machine.host(fmt::format("C:\\Source\\2.1.30\\lib{:03}.node", i)), std::to_string(i));
  }
  write_host_file(machine.host("C:\\Source\\2.1.30\\vendor\\ripgrep.exe"), "rg");
  const std::string target = "C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code\\2.1.30";
  const uint64_t before = platform::file_faults::folder_listings();
  auto copied = copy_runtime_tree("C:\\Source\\2.1.30", target);
  ASSERT_TRUE(copied) << copied.error();
  // Each of the two folders: its source listed, its target swept and listed; the versions folder
  // swept of killed runs' copies; and the lookups of the paths' folders.
  EXPECT_LE(platform::file_faults::folder_listings() - before, 16u);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(read_host_file(machine.host(fmt::format("{}\\lib{:03}.node", target, i))), std::to_string(i));
  }
  EXPECT_EQ(read_host_file(machine.host(target + "\\vendor\\ripgrep.exe")), "rg");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
