// SHA-256 verification of part files, its interruption by worker commands, and the sidecar
// invalidation after a mismatch.
#include "download/storage/verify.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::download::verify {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

// SHA-256 of "abc" and of no bytes at all.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool always() { return true; }

TEST(VerifySha256, MatchesIgnoringTheCaseOfTheExpectedDigest) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\a.part"), "abc");
  std::string upper = kAbc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto verified = verify_sha256("C:\\dl\\a.part", upper, always);
  ASSERT_TRUE(verified.ok()) << verified.error().render();
  EXPECT_EQ(*verified, VerifyOutcome::Verified);
}

TEST(VerifySha256, AnEmptyFileIsHashedAsTheEmptyInput) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\empty.part"), "");
  auto verified = verify_sha256("C:\\dl\\empty.part", kEmpty, always);
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(*verified, VerifyOutcome::Verified);
}

TEST(VerifySha256, ADifferentOrMalformedDigestIsAMismatch) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\a.part"), "abd");
  for (const std::string& expected :
       {std::string(kAbc), std::string(kAbc).substr(0, 63), std::string(kAbc) + "0"}) {
    auto result = verify_sha256("C:\\dl\\a.part", expected, always);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Sha256Mismatch);
    EXPECT_EQ(result.error().message, "SHA-256 does not match expected value");
    EXPECT_FALSE(result.error().retryable);
  }
}

TEST(VerifySha256, AMissingPartFileCannotBeOpened) {
  ScratchMachine machine;
  auto result = verify_sha256("C:\\dl\\gone.part", kAbc, always);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::VerifyReadFailed);
  EXPECT_EQ(result.error().details.file_operation, "verify_sha256_open");
  EXPECT_EQ(result.error().details.path, "C:\\dl\\gone.part");
}

// The worker's side as verification sees it: a command channel drained before each read and a
// task state that the commands change.
struct FakeWorker {
  enum class Command { Cancel, Shutdown };
  enum class State { Verifying, Canceled };

  std::deque<Command> channel = {};
  State state = State::Verifying;
  bool shutting_down = false;
  int turns = 0;
  // The turn at which the manager's command arrives in the channel.
  int command_turn = 0;
  Command command = Command::Cancel;

  bool keep_verifying() {
    if (++turns == command_turn) channel.push_back(command);
    while (!channel.empty()) {
      if (channel.front() == Command::Cancel) state = State::Canceled;
      if (channel.front() == Command::Shutdown) shutting_down = true;
      channel.pop_front();
    }
    return !shutting_down && state == State::Verifying;
  }
};

TEST(VerifySha256, ACommandArrivingDuringVerificationStopsItBeforeTheNextRead) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\big.part"), std::string(10 * kReadSize + 7, 'z'));
  for (auto command : {FakeWorker::Command::Cancel, FakeWorker::Command::Shutdown}) {
    FakeWorker worker{.command_turn = 4, .command = command};
    auto result = verify_sha256("C:\\dl\\big.part", kAbc, [&] { return worker.keep_verifying(); });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, VerifyOutcome::Interrupted);
    // Three reads happened; the fourth turn applied the command and read nothing.
    EXPECT_EQ(worker.turns, 4);
  }
  // Undisturbed, the same file is read in 64 KiB steps to its end: 11 reads and the empty one.
  FakeWorker quiet;
  auto result = verify_sha256("C:\\dl\\big.part", kAbc, [&] { return quiet.keep_verifying(); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::Sha256Mismatch);
  EXPECT_EQ(quiet.turns, 12);
}

TEST(PartDigest, HashesBoundedSlicesFromTheFirstByteAndMatchesAWholeRead) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\a.part"), "abc");
  auto digest = PartDigest::open("C:\\dl\\a.part");
  ASSERT_TRUE(digest.ok());
  for (size_t expected_hashed : {1u, 2u}) {
    auto ended = digest->step(1);
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(*ended);
    EXPECT_EQ(digest->hashed(), expected_hashed);
  }
  auto rest = digest->step(kSliceSize);
  ASSERT_TRUE(rest.ok());
  EXPECT_FALSE(*rest);
  EXPECT_EQ(digest->hashed(), 3u);
  auto ended = digest->step(kSliceSize);
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(digest->check(kAbc).ok());
}

DownloadError mismatch() {
  return DownloadError::make(ErrorCode::Sha256Mismatch, "SHA-256 does not match expected value",
                             false);
}

TEST(InvalidateAfterMismatch, DeletesTheSidecarAndKeepsThePartFile) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\.download-cache\\k.dat"), "{}");
  write_host_file(machine.host("C:\\dl\\.download-cache\\k.part"), "bad");
  DownloadError error =
      invalidate_after_mismatch(mismatch(), "C:\\dl\\.download-cache\\k.dat", "dl-1-1");
  EXPECT_EQ(error, mismatch());
  EXPECT_FALSE(fs::exists(machine.host("C:\\dl\\.download-cache\\k.dat")));
  EXPECT_TRUE(fs::exists(machine.host("C:\\dl\\.download-cache\\k.part")));
  // No sidecar at all counts as deleted.
  EXPECT_EQ(invalidate_after_mismatch(mismatch(), "C:\\dl\\.download-cache\\k.dat", "dl-1-1"),
            mismatch());
}

TEST(InvalidateAfterMismatch, AFailedDeletionKeepsTheMismatchAndRecordsTheFailure) {
  ScratchMachine machine;
  // Something that cannot be deleted as a file sits at the sidecar's name.
  fs::create_directories(machine.host("C:\\dl\\.download-cache\\k.dat") / "x");
  DownloadError error =
      invalidate_after_mismatch(mismatch(), "C:\\dl\\.download-cache\\k.dat", "dl-1-1");
  EXPECT_EQ(error.code, ErrorCode::Sha256Mismatch);
  EXPECT_EQ(error.message, "SHA-256 does not match expected value");
  ASSERT_TRUE(error.details.source.has_value());
  EXPECT_EQ(error.details.source->rfind(
                "checksum verification failed: SHA-256 does not match expected value; "
                "metadata invalidation failed: ",
                0),
            0u);
  EXPECT_EQ(error.details.file_operation, "invalidate_resume_metadata");
  EXPECT_EQ(error.details.path, "C:\\dl\\.download-cache\\k.dat");
  EXPECT_TRUE(error.details.os_error.has_value());
}

}  // namespace
}  // namespace lumivane_lib::download::verify
