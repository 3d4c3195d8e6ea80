// Operations delayed until the next reboot: how they are recorded in the registry and carried out.
#include "platform/pending_renames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::pending_renames {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// The key that holds the pending operations, read here with the same name the code under test
// records under, so the tests and the recorder always meet at one value.
registry::KeyPath session_manager() {
  return {.root = registry::Root::LocalMachine, .subkey = kSessionManagerKey};
}

TEST(PendingRenames, RecordsPairsAsWindowsKeepsThem) {
  ScratchMachine machine;
  ASSERT_TRUE(delete_at_reboot("C:\\App\\old.dll").ok());
  ASSERT_TRUE(move_at_reboot("C:\\App\\new.dll", "C:\\App\\core.dll", true).ok());
  ASSERT_TRUE(move_at_reboot("c:/app/a.txt", "C:\\App\\b.txt", false).ok());

  // The 32-bit view sees the same value: HKLM\SYSTEM is not redirected.
  auto value = registry::query_value(session_manager(), kValueName, registry::View::Wow32);
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(value->type, registry::Type::MultiSz);
  // The last two nulls end the last string and then the whole list.
  const std::u16string expected =
      std::u16string(u"\\??\\C:\\App\\old.dll") + u'\0' + u'\0' + u"\\??\\C:\\App\\new.dll" + u'\0' +
      u"!\\??\\C:\\App\\core.dll" + u'\0' + u"\\??\\C:\\app\\a.txt" + u'\0' +
      u"\\??\\C:\\App\\b.txt" + u'\0' + u'\0';
  // The data is compared as UTF-16 little-endian bytes, so the value holds wide strings.
  EXPECT_EQ(value->data, text::utf16_to_le_bytes(expected));

  // pending() reads the same pairs back: the prefix is stripped, "!" turns into replace_existing,
  // and an empty destination marks a delete.
  auto operations = pending();
  ASSERT_TRUE(operations.ok());
  ASSERT_EQ(operations->size(), 3u);
  EXPECT_EQ((*operations)[0].source, "C:\\App\\old.dll");
  EXPECT_TRUE((*operations)[0].destination.empty());
  EXPECT_EQ((*operations)[1].destination, "C:\\App\\core.dll");
  EXPECT_TRUE((*operations)[1].replace_existing);
  EXPECT_FALSE((*operations)[2].replace_existing);
}

// Even without elevation, the relative path is refused as a bad name rather than as access denied,
// so the path is checked before rights. Neither refusal leaves anything behind.
TEST(PendingRenames, NeedsAnAbsolutePathAndAnAdministrator) {
  ScratchMachine machine({{"elevated", false}});
  EXPECT_EQ(delete_at_reboot("relative\\x.dll").code(), win32::kInvalidName);
  EXPECT_EQ(delete_at_reboot("C:\\x.dll").code(), win32::kAccessDenied);
  auto operations = pending();
  ASSERT_TRUE(operations.ok());
  EXPECT_TRUE(operations->empty());
}

// Before these records, the empty folder, the full folder and the three files all exist on the
// host.
TEST(PendingRenames, CarryOutRunsEachOperationAndClearsTheValue) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\App\\old.dll"), "old");
  write_host_file(machine.host("C:\\App\\new.dll"), "new");
  write_host_file(machine.host("C:\\App\\core.dll"), "core");
  fs::create_directories(machine.host("C:\\App\\empty"));
  write_host_file(machine.host("C:\\App\\full\\f.txt"), "f");
  ASSERT_TRUE(delete_at_reboot("C:\\App\\old.dll").ok());
  ASSERT_TRUE(move_at_reboot("C:\\App\\new.dll", "C:\\App\\core.dll", true).ok());
  ASSERT_TRUE(delete_at_reboot("C:\\App\\empty").ok());
  ASSERT_TRUE(delete_at_reboot("C:\\App\\full").ok());

  // There is one outcome per operation, in the order they were recorded. The full folder gives
  // kDirNotEmpty in its own outcome, while carry_out as a whole still succeeds.
  auto outcomes = carry_out();
  ASSERT_TRUE(outcomes.ok()) << outcomes.error().message;
  ASSERT_EQ(outcomes->size(), 4u);
  EXPECT_TRUE((*outcomes)[0].result.ok());
  EXPECT_TRUE((*outcomes)[1].result.ok());
  EXPECT_TRUE((*outcomes)[2].result.ok());
  EXPECT_EQ((*outcomes)[3].result.code(), win32::kDirNotEmpty);

  EXPECT_FALSE(fs::exists(machine.host("C:\\App\\old.dll")));
  EXPECT_FALSE(fs::exists(machine.host("C:\\App\\new.dll")));
  std::ifstream core(machine.host("C:\\App\\core.dll"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(core), {}), "new");
  EXPECT_FALSE(fs::exists(machine.host("C:\\App\\empty")));
  EXPECT_TRUE(fs::exists(machine.host("C:\\App\\full\\f.txt")));
  // Once carried out, the value is deleted rather than left empty. A second carry_out then returns
  // an empty list, not an error.
  EXPECT_EQ(registry::query_value(session_manager(), kValueName).code(), win32::kFileNotFound);
  auto again = carry_out();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST(PendingRenames, AMoveWithoutReplaceLeavesAnExistingTarget) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\a.txt"), "a");
  write_host_file(machine.host("C:\\b.txt"), "b");
  // The move does not replace, so b.txt blocks it: the outcome is kAlreadyExists and a.txt stays
  // where it was.
  ASSERT_TRUE(move_at_reboot("C:\\a.txt", "C:\\b.txt", false).ok());
  auto outcomes = carry_out();
  ASSERT_TRUE(outcomes.ok());
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ((*outcomes)[0].result.code(), win32::kAlreadyExists);
  EXPECT_TRUE(fs::exists(machine.host("C:\\a.txt")));
}

// What waits before a delete-once of C:\Logs\setup.log, and whether it records its delete: only
// when the last operation that reaches the path is not already that delete.
struct OnceCase {
  // This name is printed for the case and becomes the suffix of the test's name, so each one must
  // be unique and a valid identifier.
  const char* name;
  // These are recorded in order before the delete-once. An entry with an empty destination is
  // recorded as a delete, and any other as a move.
  std::vector<Operation> before;
  // The value delete_at_reboot_once is expected to return: true when it adds its delete.
  bool records;
};

// Paths match without case, so "c:\logs\SETUP.LOG" already counts as its delete. A later move onto
// the path, away from it, or onto its folder means the delete no longer comes last, so it is
// recorded again. "setup.log.bak" is a different path and changes nothing.
const OnceCase kOnceCases[] = {
    {"NothingWaits", {}, true},
    {"ItsDeleteWaits", {{.source = "C:\\Logs\\setup.log"}}, false},
    {"ItsDeleteWaitsUnderAnotherCase", {{.source = "c:\\logs\\SETUP.LOG"}}, false},
    {"AnotherPathsDeleteWaits", {{.source = "C:\\Logs\\other.log"}}, true},
    {"AMoveOntoItFollowsItsDelete",
     {{.source = "C:\\Logs\\setup.log"},
      {.source = "C:\\Logs\\new.log", .destination = "C:\\Logs\\setup.log"}},
     true},
    {"AReplacingMoveOntoItFollowsItsDelete",
     {{.source = "C:\\Logs\\setup.log"},
      {.source = "C:\\Logs\\new.log", .destination = "C:\\Logs\\setup.log",
       .replace_existing = true}},
     true},
    {"AMoveFromItFollowsItsDelete",
     {{.source = "C:\\Logs\\setup.log"},
      {.source = "C:\\Logs\\setup.log", .destination = "C:\\Logs\\kept.log"}},
     true},
    {"AMoveOntoItsFolderFollowsItsDelete",
     {{.source = "C:\\Logs\\setup.log"},
      {.source = "C:\\Old", .destination = "C:\\Logs"}},
     true},
    {"ItsDeleteFollowsAMoveOntoIt",
     {{.source = "C:\\Logs\\new.log", .destination = "C:\\Logs\\setup.log"},
      {.source = "C:\\Logs\\setup.log"}},
     false},
    {"AMoveOfAnotherPathFollowsItsDelete",
     {{.source = "C:\\Logs\\setup.log"},
      {.source = "C:\\Logs\\a.log", .destination = "C:\\Logs\\setup.log.bak"}},
     false},
};

// Prints the case by its name where gtest shows the parameter.
void PrintTo(const OnceCase& once, std::ostream* out) { *out << once.name; }

class DeleteAtRebootOnce : public ::testing::TestWithParam<OnceCase> {};

// The list grows by exactly one only when the delete is recorded, and that new entry is the last
// one, with an empty destination.
TEST_P(DeleteAtRebootOnce, RecordsItsDeleteUnlessItAlreadyComesLast) {
  ScratchMachine machine;
  for (const Operation& operation : GetParam().before) {
    const Status recorded =
        operation.destination.empty()
            ? delete_at_reboot(operation.source)
            : move_at_reboot(operation.source, operation.destination, operation.replace_existing);
    ASSERT_TRUE(recorded.ok()) << recorded.error().message;
  }
  // It returns a result holding a bool: whether it recorded anything, not just whether it
  // succeeded.
  auto recorded = delete_at_reboot_once("C:\\Logs\\setup.log");
  ASSERT_TRUE(recorded) << recorded.error().message;
  EXPECT_EQ(*recorded, GetParam().records);
  auto operations = pending();
  ASSERT_TRUE(operations) << operations.error().message;
  ASSERT_EQ(operations->size(), GetParam().before.size() + (GetParam().records ? 1 : 0));
  if (!GetParam().records) return;
  EXPECT_EQ(operations->back().source, "C:\\Logs\\setup.log");
  EXPECT_EQ(operations->back().destination, "");
}

INSTANTIATE_TEST_SUITE_P(Waiting, DeleteAtRebootOnce, ::testing::ValuesIn(kOnceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log deleted, replaced by a move and then deleted once more is gone after the reboot, as on
// Windows, where the last delete is carried out after the move.
TEST(PendingRenames, ALogReplacedAfterItsDeleteIsDeletedOnceMore) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\Logs\\setup.log"), "old");
  write_host_file(machine.host("C:\\Logs\\new.log"), "new");
  // The order is delete, then a move onto the path, then the delete-once. The delete-once records
  // because the move now comes after the first delete.
  ASSERT_TRUE(delete_at_reboot("C:\\Logs\\setup.log").ok());
  ASSERT_TRUE(move_at_reboot("C:\\Logs\\new.log", "C:\\Logs\\setup.log", false).ok());
  auto recorded = delete_at_reboot_once("C:\\Logs\\setup.log");
  ASSERT_TRUE(recorded) << recorded.error().message;
  EXPECT_TRUE(*recorded);
  // Carried out in order: the first delete removes "old", the move lands on the free name even
  // without replace, and the last delete removes "new". So all three succeed and neither file is
  // left.
  auto outcomes = carry_out();
  ASSERT_TRUE(outcomes) << outcomes.error().message;
  ASSERT_EQ(outcomes->size(), 3u);
  for (const Outcome& outcome : *outcomes) {
    EXPECT_TRUE(outcome.result.ok()) << outcome.operation.source;
  }
  EXPECT_FALSE(fs::exists(machine.host("C:\\Logs\\setup.log")));
  EXPECT_FALSE(fs::exists(machine.host("C:\\Logs\\new.log")));
}

class PendingRenamesOfTwoProcesses : public knt::test::ChildProcessTest {};

TEST_F(PendingRenamesOfTwoProcesses, RecordingAtOnceKeepsEveryOperationInItsOrder) {
  constexpr int kEach = 60;
  // Two children each record 60 deletes at the same time. All 120 must be there afterwards, so no
  // write of one process is lost to the other's.
  run_together({"pending-delete first " + std::to_string(kEach),
                "pending-delete second " + std::to_string(kEach)});
  auto operations = pending();
  ASSERT_TRUE(operations) << operations.error().message;
  EXPECT_EQ(operations->size(), 2u * kEach);
  // Each process's deletes, in the order it recorded them.
  std::map<std::string, std::vector<std::string>> sources_of;
  for (const Operation& operation : *operations) {
    EXPECT_TRUE(operation.destination.empty()) << operation.destination;
    // Sources are split by their prefix. Anything not starting with "first" is counted as the
    // second process.
    const bool first = operation.source.starts_with("C:\\Temp\\first");
    sources_of[first ? "first" : "second"].push_back(operation.source);
  }
  // The two processes' entries may interleave in the value, but each process's own sources must
  // stay in the order 0 to 59.
  for (const char* prefix : {"first", "second"}) {
    std::vector<std::string> expected;
    for (int i = 0; i < kEach; ++i) {
      expected.push_back("C:\\Temp\\" + std::string(prefix) + std::to_string(i));
    }
    EXPECT_EQ(sources_of[prefix], expected) << prefix;
  }
}

}  // namespace
}  // namespace platform::pending_renames
