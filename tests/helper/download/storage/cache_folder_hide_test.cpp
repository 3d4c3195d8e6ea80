// The cache folder is hidden once it stands: another run's commit removes it when it finds it
// empty, perhaps right between its making here and its hiding, and then it is made again and
// hidden, with no warning that a run alone does not log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/storage/storage.h"
#include "helper/log_capture.h"
#include "platform/file_faults.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::download::storage {
namespace {

namespace fs = std::filesystem;
using Operation = platform::file_faults::Operation;

constexpr const char* kSave = "C:\\dl";
constexpr const char* kCache = "C:\\dl\\.download-cache";

TEST(CacheFolderHide, AFolderRemovedBeforeItIsHiddenIsMadeAgainAndHidden) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log("info");
  for (const int removals : {1, kFolderAttempts - 1}) {
    SCOPED_TRACE(removals);
    fs::remove_all(machine.host(kSave));
    int removed = 0;
    int hidden = 0;
    platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
      if (operation != Operation::SetAttributes || path != kCache) return 0;
      ++hidden;
      if (removed < removals) {
        ++removed;
        fs::remove(machine.host(kCache));  // another run's commit, its cache folder empty
      }
      return 0;
    });
    const auto made = ensure_cache_directory(kSave, kCache);
    platform::file_faults::set_hook({});
    ASSERT_TRUE(made.ok()) << made.error().render();
    EXPECT_EQ(removed, removals);
    EXPECT_EQ(hidden, removals + 1) << "hidden once it stands again";
    EXPECT_TRUE(fs::is_directory(machine.host(kCache)));
  }
  EXPECT_EQ(log.messages_starting("download cache_directory_hide_failed"),
            std::vector<std::string>{});
}

// Another failure to hide it is still the warning.
TEST(CacheFolderHide, AnotherFailureToHideIsAWarning) {
  knt::test::ScratchMachine machine;
  knt::test::LogCapture log("info");
  platform::file_faults::set_hook([&](Operation operation, std::string_view path) -> uint32_t {
    return operation == Operation::SetAttributes && path == kCache ? 5 : 0;
  });
  const auto made = ensure_cache_directory(kSave, kCache);
  platform::file_faults::set_hook({});
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(log.messages_starting("download cache_directory_hide_failed").size(), 1u);
}

}  // namespace
}  // namespace lumivane_lib::download::storage
