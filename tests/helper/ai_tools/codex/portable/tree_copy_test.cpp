// The routes' copies of a folder file by file (the portable Codex payload, the Claude runtime): a
// folder of many files costs a few listings of it for the whole copy, not one or two per file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai_tools/claude/claude.h"
#include "ai_tools/codex/portable/payload.h"
#include "platform/file_faults.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;

struct TreeCopy {
  const char* route;
  std::function<std::optional<std::string>(const std::string& from, const std::string& to)> copy;
};

TEST(TreeCopy, ManyFilesInOneFolderCostAFewListingsOfIt) {
  const std::vector<TreeCopy> copies = {
      {"the portable Codex payload",
       [](const std::string& from, const std::string& to) -> std::optional<std::string> {
         auto done = codex::portable::copy_payload(from, to);
         return done ? std::nullopt : std::optional(done.error());
       }},
      {"the Claude runtime",
       [](const std::string& from, const std::string& to) -> std::optional<std::string> {
         auto done = claude::copy_runtime_tree(from, to);
         return done ? std::nullopt : std::optional(done.error());
       }},
  };
  knt::test::ScratchMachine machine;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) {
    write_host_file(machine.host(fmt::format("C:\\Package\\app\\file{:03}.dll", i)), std::to_string(i));
  }
  write_host_file(machine.host("C:\\Package\\app\\resources\\app.asar"), "asar");
  for (const TreeCopy& c : copies) {
    SCOPED_TRACE(c.route);
    const std::string target = fmt::format("C:\\Work\\{}\\2.1.30", c.route);
    const uint64_t before = platform::file_faults::folder_listings();
    const auto failed = c.copy("C:\\Package\\app", target);
    ASSERT_FALSE(failed) << *failed;
    // For each of the two folders: its source listed, its target swept and listed; and the
    // lookups of the paths' folders and the sweep of killed runs' copies beside the target.
    EXPECT_LE(platform::file_faults::folder_listings() - before, 16u);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(read_host_file(machine.host(fmt::format("{}\\file{:03}.dll", target, i))), std::to_string(i));
    }
    EXPECT_EQ(read_host_file(machine.host(target + "\\resources\\app.asar")), "asar");
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools
