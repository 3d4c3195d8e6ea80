// The storage facility: the part-file writer lock, durable renames with and without replacing,
// exclusive creation, lengths, allocation and the volume's file-system name.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::file_ops {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// The engine's renames: durable, with and without replacing the target.
constexpr MoveOptions kDurable{.write_through = true};
// Both options write the rename through to storage; only kReplacing overwrites a target that
// exists.
constexpr MoveOptions kReplacing{.replace_existing = true, .write_through = true};

// Views the string's characters as bytes for the write calls.
std::span<const std::byte> bytes(const std::string& text) { return std::as_bytes(std::span(text)); }

TEST(File, APartFileHasOneWriterUntilEveryHandleIsClosed) {
  ScratchMachine machine;
  ASSERT_TRUE(create_directories("C:\\dl").ok());
  // open_part_file takes the writer lock on the part file.
  auto first = open_part_file("C:\\dl\\a.part");
  ASSERT_TRUE(first.ok()) << first.error().message;
  // duplicate gives a second handle that holds the same lock.
  auto copy = first->duplicate();
  ASSERT_TRUE(copy.ok());

  // A different case of the same path is still the same file, so it is refused.
  auto second = open_part_file("C:\\DL\\A.PART");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.code(), win32::kSharingViolation);

  first->close();
  // Closing the first handle is not enough while the duplicate still holds the lock.
  EXPECT_EQ(open_part_file("C:\\dl\\a.part").code(), win32::kSharingViolation);
  copy->close();
  EXPECT_TRUE(open_part_file("C:\\dl\\a.part").ok());
  // Readers are never refused.
  EXPECT_TRUE(open_for_read("C:\\dl\\a.part").ok());
}

// How another run judges the holder of a part file, and the commit's hand-over: the file closed
// for writing while its lock stays held until the rename is done.
TEST(File, APartFileIsHeldWhileItsLockIsKeptEvenAfterItIsClosedForWriting) {
  ScratchMachine machine;
  ASSERT_TRUE(create_directories("C:\\dl").ok());
  // part_file_held probes for a holder without taking the lock.
  EXPECT_FALSE(part_file_held("C:\\dl\\a.part"));  // no file, no holder
  auto part = open_part_file("C:\\dl\\a.part");
  ASSERT_TRUE(part.ok());
  EXPECT_TRUE(part_file_held("C:\\DL\\A.PART"));
  // keep_holds_only hands the lock to a new File and closes the original for writing, so part is
  // no longer open.
  File lock = part->keep_holds_only();
  EXPECT_FALSE(part->is_open());
  EXPECT_TRUE(part_file_held("C:\\dl\\a.part"));
  EXPECT_EQ(open_part_file("C:\\dl\\a.part").code(), win32::kSharingViolation);
  // Nothing has it open for writing any more: it can be started (it is no program, though).
  auto started = process::start({.command_line = "C:\\dl\\a.part"});
  ASSERT_FALSE(started.ok());
  // The error is the bad-format code rather than a sharing violation, so the lock left behind does
  // not stop the start.
  EXPECT_EQ(started.code(), win32::kBadExeFormat) << started.error().message;
  // The rename with replacing succeeds while the lock is held, and the lock follows the file to
  // its new name.
  ASSERT_TRUE(move_file("C:\\dl\\a.part", "C:\\dl\\a.bin", kReplacing).ok());
  EXPECT_TRUE(part_file_held("C:\\dl\\a.bin"));
  lock.close();
  // Closing the lock handle releases the hold.
  EXPECT_FALSE(part_file_held("C:\\dl\\a.bin"));
  // A probe takes nothing away: the next writer gets the file.
  EXPECT_TRUE(open_part_file("C:\\dl\\a.bin").ok());
}

TEST(File, PositionedWritesLengthsAndReads) {
  ScratchMachine machine;
  ASSERT_TRUE(create_directories("C:\\dl").ok());
  auto file = open_part_file("C:\\dl\\a.part");
  ASSERT_TRUE(file.ok());
  // The length is set to 8 first, then tail is written at 4 before head at 0, which tests writes
  // placed out of order.
  ASSERT_TRUE(file->set_length(8).ok());
  ASSERT_TRUE(file->write_at(4, bytes("tail")).ok());
  ASSERT_TRUE(file->write_at(0, bytes("head")).ok());
  ASSERT_TRUE(file->sync().ok());
  EXPECT_EQ(*file->size(), 8u);
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\a.part")), "headtail");
  // Shrinking to 2 leaves just he.
  ASSERT_TRUE(file->set_length(2).ok());
  EXPECT_EQ(*read_file("C:\\dl\\a.part"), "he");
  // A two-byte file may have nothing allocated, so only a lower bound of 0 is checked.
  EXPECT_GE(*allocation_size("C:\\dl\\a.part"), 0u);

  // After extending to 1 MiB the allocation must cover at least that many bytes.
  ASSERT_TRUE(file->set_length(1 << 20).ok());
  EXPECT_GE(*allocation_size("C:\\dl\\a.part"), uint64_t{1} << 20);
}

TEST(File, CreateNewRefusesAnExistingName) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\taken"), "x");
  auto created = create_new_file("C:\\dl\\fresh");
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(created->write_all(bytes("new")).ok());
  // Creating an existing name fails with file exists and leaves its content as it was.
  EXPECT_EQ(create_new_file("C:\\dl\\taken").code(), win32::kFileExists);
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\taken")), "x");
}

TEST(File, AShareModeCombinesWithAppendingAndTheWriterLock) {
  ScratchMachine machine;
  ASSERT_TRUE(create_directories("C:\\dl").ok());
  // Write access with appending, read sharing, open-or-create and the writer lock, all on one
  // open.
  const OpenOptions options{.access = kAccessWrite,
                            .share = kShareRead,
                            .disposition = Disposition::OpenAlways,
                            .append = true,
                            .writer_lock = true};
  {
    auto log = open_file("C:\\dl\\a.log", options);
    ASSERT_TRUE(log.ok()) << log.error().message;
    ASSERT_TRUE(log->write_all(bytes("one")).ok());
    // While the log is open, both the part-file lock and a plain write open are refused, but a
    // read that shares everything succeeds.
    EXPECT_EQ(open_part_file("C:\\dl\\a.log").code(), win32::kSharingViolation);
    EXPECT_EQ(open_file("C:\\dl\\a.log", {.access = kAccessWrite, .share = kShareAll}).code(),
              win32::kSharingViolation);
    EXPECT_TRUE(open_file("C:\\dl\\a.log", {.access = kAccessRead, .share = kShareAll}).ok());
  }
  auto again = open_file("C:\\dl\\a.log", options);
  ASSERT_TRUE(again.ok()) << again.error().message;
  ASSERT_TRUE(again->write_all(bytes("two")).ok());
  // The second open appends after one, so the file holds both writes in order.
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\a.log")), "onetwo");
}

TEST(File, AFinalLinkIsFollowedOrRefusedAsAsked) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\target"), "data");
  // A relative link named link points at target in the same folder.
  fs::create_symlink("target", machine.host("C:\\dl\\link"));
  // Tried with no share mode and with read sharing; in both, the link is followed by default and
  // refused with FinalLink::Refuse.
  for (const std::optional<uint32_t> share : {kNoShareMode, std::optional<uint32_t>(kShareRead)}) {
    EXPECT_TRUE(open_file("C:\\dl\\link", {.share = share}).ok());
    EXPECT_FALSE(
        open_file("C:\\dl\\link", {.share = share, .final_link = FinalLink::Refuse}).ok());
  }
  // open_for_read refuses a final link, while open_for_append follows it and writes to the target.
  EXPECT_FALSE(open_for_read("C:\\dl\\link").ok());
  auto appended = open_for_append("C:\\dl\\link");
  ASSERT_TRUE(appended.ok()) << appended.error().message;
  ASSERT_TRUE(appended->write_all(bytes("+")).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\target")), "data+");
}

TEST(File, MoveWithoutReplaceLeavesAnExistingTargetAlone) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\from"), "new");
  write_host_file(machine.host("C:\\dl\\to"), "old");
  // kDurable does not replace, so an existing target gives file exists.
  EXPECT_EQ(move_file("C:\\dl\\from", "C:\\dl\\to", kDurable).code(), win32::kFileExists);
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\to")), "old");
  ASSERT_TRUE(move_file("C:\\dl\\from", "C:\\dl\\free", kDurable).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\free")), "new");
  EXPECT_FALSE(*exists("C:\\dl\\from"));
}

TEST(File, MoveWithReplaceRefusesATargetThatAWriterHolds) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\from"), "new");
  write_host_file(machine.host("C:\\dl\\to"), "old");
  {
    auto holder = open_part_file("C:\\dl\\to");
    ASSERT_TRUE(holder.ok());
    // A target under the writer lock blocks replacing.
    EXPECT_EQ(move_file("C:\\dl\\from", "C:\\dl\\to", kReplacing).code(), win32::kSharingViolation);
    EXPECT_EQ(read_host_file(machine.host("C:\\dl\\to")), "old");
  }
  ASSERT_TRUE(move_file("C:\\dl\\from", "C:\\dl\\to", kReplacing).ok());
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\to")), "new");
}

TEST(File, MoveWithReplaceRefusesATargetOpenWithoutDeleteSharing) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\from"), "new");
  write_host_file(machine.host("C:\\dl\\to"), "old");
  {
    auto reader = open_file(
        "C:\\dl\\to",
        {.access = kAccessRead, .share = kShareRead, .disposition = Disposition::OpenExisting});
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    // A reader that does not share deletion blocks replacing the target.
    EXPECT_EQ(move_file("C:\\dl\\from", "C:\\dl\\to", kReplacing).code(), win32::kSharingViolation);
  }
  {
    auto sharing = open_file(
        "C:\\dl\\to",
        {.access = kAccessRead, .share = kShareAll, .disposition = Disposition::OpenExisting});
    ASSERT_TRUE(sharing.ok());
    // When the reader shares all access, the replace goes through while the reader is still open.
    ASSERT_TRUE(move_file("C:\\dl\\from", "C:\\dl\\to", kReplacing).ok());
  }
  EXPECT_EQ(read_host_file(machine.host("C:\\dl\\to")), "new");
}

TEST(File, RemovalOfFilesAndEmptyFolders) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\c\\f"), "x");
  // remove_empty_directory refuses a folder with content; both removals report file not found on a
  // second call.
  EXPECT_EQ(remove_empty_directory("C:\\dl\\c").code(), win32::kDirNotEmpty);
  ASSERT_TRUE(remove_file("C:\\dl\\c\\f").ok());
  EXPECT_EQ(remove_file("C:\\dl\\c\\f").code(), win32::kFileNotFound);
  ASSERT_TRUE(remove_empty_directory("C:\\dl\\c").ok());
  EXPECT_EQ(remove_empty_directory("C:\\dl\\c").code(), win32::kFileNotFound);
}

TEST(File, FileSystemNameComesFromTheMachinesVolumes) {
  ScratchMachine machine;
  ASSERT_TRUE(create_directories("C:\\dl").ok());
  EXPECT_EQ(*file_system_name("C:\\dl"), "NTFS");
  // NTFS is reported before any change; changing the machine's volume list changes the name
  // reported for the same path.
  machine.set("volumes", nlohmann::json::array({{{"letter", "C"}, {"file_system", "FAT32"}}}));
  EXPECT_EQ(*file_system_name("C:\\dl"), "FAT32");
}

TEST(File, HiddenFoldersAreTheDottedOnes) {
  ScratchMachine machine;
  ASSERT_TRUE(create_directories("C:\\dl\\.download-cache").ok());
  ASSERT_TRUE(create_directories("C:\\dl\\visible").ok());
  // Only a name starting with a dot can be marked hidden; other names give not supported.
  EXPECT_TRUE(mark_hidden("C:\\dl\\.download-cache").ok());
  EXPECT_EQ(mark_hidden("C:\\dl\\visible").code(), win32::kNotSupported);
}

}  // namespace
}  // namespace platform::file_ops
