// The unpacked Claude folder: Claude.msix and exactly one runtime folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai_tools/claude/claude.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace fs = std::filesystem;
// The task folder in Windows spelling. The tests hand it to inspect_source as is and use
// machine_.host only to reach the matching host path.
constexpr const char* kSource = "C:\\Task\\Claude";

class SourceLayoutTest : public ::testing::Test {
 protected:
  // Creates any missing parent folders, then writes a file whose content is its own relative name.
  void put(const std::string& relative) {
    const fs::path file = machine_.host(std::string(kSource) + "\\" + relative);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << relative;
  }
  // Writes the three entries that make a folder under the source count as a runtime candidate.
  void runtime(const std::string& version) {
    for (const char* name : {".payload", ".verified", "claude.exe"}) put(version + "\\" + name);
  }

  // The scratch machine that maps Windows paths to host paths.
  knt::test::ScratchMachine machine_;
};

TEST_F(SourceLayoutTest, OneRuntimeFolderGivesTheVersion) {
  put("Claude.msix");
  runtime("2.1.30");
  put("notes\\.payload");  // a folder without all three entries is no candidate
  auto layout = inspect_source(kSource);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->msix_path, "C:\\Task\\Claude\\Claude.msix");
  EXPECT_EQ(layout->runtime_folder, "C:\\Task\\Claude\\2.1.30");
  // The runtime version is the candidate folder's own name.
  EXPECT_EQ(layout->runtime_version, "2.1.30");
}

// Each step builds on the last: no folder, a runtime but no Claude.msix, Claude.msix with two
// runtimes, then no runtime left.
TEST_F(SourceLayoutTest, MissingPiecesAndTwoRuntimesAreRefused) {
  auto no_folder = inspect_source(kSource);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Claude source directory does not exist: C:\\Task\\Claude");
  runtime("2.1.30");
  auto no_msix = inspect_source(kSource);
  ASSERT_FALSE(no_msix);
  EXPECT_EQ(no_msix.error(), "Claude.msix does not exist: C:\\Task\\Claude\\Claude.msix");
  put("Claude.msix");
  runtime("2.1.31");
  auto two = inspect_source(kSource);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "Claude runtime directory count is invalid: 2");
  // With both runtime folders removed, only Claude.msix remains, so the count drops to 0.
  fs::remove_all(machine_.host(std::string(kSource) + "\\2.1.30"));
  fs::remove_all(machine_.host(std::string(kSource) + "\\2.1.31"));
  auto none = inspect_source(kSource);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Claude runtime directory count is invalid: 0");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
