// Share modes: an open file refuses the opens and deletes it does not share, until it is closed.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "support/scratch_machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// Tests that a file held open refuses any second open or share check whose access or sharing
// clashes with the holder's, returning a sharing violation until the holder is closed. They also
// check how dispositions create, truncate or refuse a file, how folders and read-only files
// refuse, and how a fault hook can fail a create. Each test builds a ScratchMachine, so paths like
// C:\f.txt resolve to host files that machine.host names for direct setup and checks. mode builds
// OpenOptions and opens an existing file unless a disposition is given.
OpenOptions mode(uint32_t access, uint32_t share, Disposition d = Disposition::OpenExisting) {
  return OpenOptions{.access = access, .share = share, .disposition = d};
}

TEST(FileShare, SecondOpensFollowTheHoldersSharing) {
  struct Case {
    const char* what;
    OpenOptions holder;
    OpenOptions second;
    bool allowed;
  };
  // Both sides' sharing must admit the other's access. In the second case the holder shares only
  // reads, so a writer is refused even though the writer shares everything. In the third case the
  // reader is refused because it shares no writes with a holder that writes.
  const Case cases[] = {
      {"two readers sharing reads", mode(kAccessRead, kShareRead), mode(kAccessRead, kShareRead), true},
      {"a writer while reads only are shared", mode(kAccessRead, kShareRead),
       mode(kAccessWrite, kShareAll), false},
      {"a reader that denies the holder's write", mode(kAccessWrite, kShareAll),
       mode(kAccessRead, kShareRead), false},
      {"delete while delete is shared", mode(kAccessRead, kShareAll), mode(kAccessDelete, kShareAll), true},
      {"delete while it is not", mode(kAccessRead, kShareRead | kShareWrite),
       mode(kAccessDelete, kShareAll), false},
      {"anything against an exclusive holder", mode(kAccessRead, kShareNone),
       mode(kAccessRead, kShareAll), false},
  };
  ScratchMachine machine;
  // The file must exist first, because every mode in the cases opens an existing file.
  std::ofstream(machine.host("C:\\f.txt")) << "data";
  for (const Case& c : cases) {
    // The holder is declared inside the loop body, so it goes out of scope at the end of each
    // iteration, before the next case opens its own.
    auto holder = open_file("C:\\f.txt", c.holder);
    ASSERT_TRUE(holder.ok()) << c.what << ": " << holder.error().message;
    // The name differs only in case from the holder's, so the clash is found without regard to
    // case.
    auto second = open_file("C:\\F.TXT", c.second);
    EXPECT_EQ(second.ok(), c.allowed) << c.what;
    if (!c.allowed) {
      EXPECT_EQ(second.code(), win32::kSharingViolation) << c.what;
    }
    // check_share_mode asks the same question without opening, and it must agree with the open's
    // outcome in every case.
    EXPECT_EQ(check_share_mode("C:\\f.txt", c.second.access, *c.second.share).ok(), c.allowed)
        << c.what;
  }
}

TEST(FileShare, ClosingReleasesTheMode) {
  ScratchMachine machine;
  std::ofstream(machine.host("C:\\f.txt")) << "data";
  auto holder = open_file("C:\\f.txt", mode(kAccessRead, kShareNone));
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(check_share_mode("C:\\f.txt", kAccessDelete).code(), win32::kSharingViolation);
  // The lock moves with the File, so the check is still refused after the move. Only close
  // releases it.
  File moved = std::move(*holder);
  EXPECT_EQ(check_share_mode("C:\\f.txt", kAccessDelete).code(), win32::kSharingViolation);
  moved.close();
  EXPECT_TRUE(check_share_mode("C:\\f.txt", kAccessDelete).ok());
  // Nothing to hold is nothing in the way.
  EXPECT_TRUE(check_share_mode("C:\\missing.txt", kAccessDelete).ok());
}

TEST(FileShare, DispositionsCreateTruncateAndRefuseAsCreateFileDoes) {
  ScratchMachine machine;
  const fs::path host = machine.host("C:\\f.txt");
  EXPECT_EQ(open_file("C:\\f.txt", mode(kAccessRead, kShareAll)).code(), win32::kFileNotFound);
  EXPECT_EQ(open_file("C:\\no\\f.txt", mode(kAccessRead, kShareAll)).code(), win32::kPathNotFound);
  {
    // CreateNew succeeds only while the file is absent. The block ends the writer's scope before
    // the size is checked.
    auto created = open_file("C:\\f.txt", mode(kAccessWrite, kShareNone, Disposition::CreateNew));
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string text = "hello";
    ASSERT_TRUE(created->write_all(std::as_bytes(std::span(text))).ok());
  }
  // 5 is the length of "hello", so write_all wrote every byte.
  EXPECT_EQ(fs::file_size(host), 5u);
  EXPECT_EQ(open_file("C:\\f.txt", mode(kAccessWrite, kShareNone, Disposition::CreateNew)).code(),
            win32::kFileExists);
  {
    auto reader = open_file("C:\\f.txt", mode(kAccessRead, kShareRead));
    ASSERT_TRUE(reader.ok());
    // The buffer holds 16 bytes, more than the file, so one read returns all 5.
    std::byte buffer[16];
    auto got = reader->read(buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 5u);
    EXPECT_EQ(*reader->size(), 5u);
  }
  // A truncating open that is refused leaves the content alone.
  {
    auto holder = open_file("C:\\f.txt", mode(kAccessRead, kShareRead));
    ASSERT_TRUE(holder.ok());
    // CreateAlways would truncate, but the holder shares only reads, so the write is refused
    // before any change and the size stays 5.
    EXPECT_EQ(
        open_file("C:\\f.txt", mode(kAccessWrite, kShareAll, Disposition::CreateAlways)).code(),
        win32::kSharingViolation);
    EXPECT_EQ(fs::file_size(host), 5u);
  }
  // With the reader's block ended, nothing holds the file, so CreateAlways succeeds and empties it
  // to 0 bytes.
  ASSERT_TRUE(
      open_file("C:\\f.txt", mode(kAccessWrite, kShareAll, Disposition::CreateAlways)).ok());
  EXPECT_EQ(fs::file_size(host), 0u);
}

TEST(FileShare, FoldersAndReadOnlyFilesRefuseWriting) {
  ScratchMachine machine;
  fs::create_directories(machine.host("C:\\dir"));
  std::ofstream(machine.host("C:\\ro.txt")) << "x";
  // Only the owner's read permission is left, so the host refuses writing.
  fs::permissions(machine.host("C:\\ro.txt"), fs::perms::owner_read);
  EXPECT_EQ(open_file("C:\\dir", mode(kAccessRead, kShareAll)).code(), win32::kAccessDenied);
  EXPECT_EQ(open_file("C:\\ro.txt", mode(kAccessWrite, kShareAll)).code(), win32::kAccessDenied);
  EXPECT_TRUE(open_file("C:\\ro.txt", mode(kAccessRead, kShareAll)).ok());
}

TEST(FileShare, AnOpenForWritingPassesTheFaultHook) {
  ScratchMachine machine;
  // A nonzero return fails the operation with that code, and 0 lets it pass. Only a Create on
  // C:\full.txt fails here.
  file_faults::set_hook([](file_faults::Operation op, std::string_view path) -> uint32_t {
    return op == file_faults::Operation::Create && path == "C:\\full.txt" ? win32::kDiskFull : 0;
  });
  EXPECT_EQ(
      open_file("C:\\full.txt", mode(kAccessWrite, kShareNone, Disposition::CreateAlways)).code(),
      win32::kDiskFull);
  // The hook is reset before the check so that later opens are not failed. The failed create must
  // leave no file behind.
  file_faults::set_hook({});
  EXPECT_FALSE(fs::exists(machine.host("C:\\full.txt")));
}

}  // namespace
}  // namespace platform
