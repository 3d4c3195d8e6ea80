// SHA-256 verification of part files in bounded steps, and the sidecar invalidation after a
// mismatch.
#include "download/storage/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

// The whole check as the worker's Verifying turns make it: open, step to the end, compare.
DownloadResult<void> verify_whole(std::string_view part_path, std::string_view expected) {
  auto digest = PartDigest::open(part_path);
  if (!digest) return fail(digest.error());
  for (bool ended = false; !ended;) {
    auto step = digest->step(kSliceSize);
    if (!step) return fail(step.error());
    ended = *step;
  }
  return digest->check(expected);
}

TEST(VerifySha256, MatchesIgnoringTheCaseOfTheExpectedDigest) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\a.part"), "abc");
  std::string upper = kAbc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto verified = verify_whole("C:\\dl\\a.part", upper);
  ASSERT_TRUE(verified.ok()) << verified.error().render();
}

TEST(VerifySha256, AnEmptyFileIsHashedAsTheEmptyInput) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\empty.part"), "");
  auto verified = verify_whole("C:\\dl\\empty.part", kEmpty);
  ASSERT_TRUE(verified.ok());
}

TEST(VerifySha256, ADifferentOrMalformedDigestIsAMismatch) {
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\a.part"), "abd");
  for (const std::string& expected :
       {std::string(kAbc), std::string(kAbc).substr(0, 63), std::string(kAbc) + "0"}) {
    auto result = verify_whole("C:\\dl\\a.part", expected);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Sha256Mismatch);
    EXPECT_EQ(result.error().message, "SHA-256 does not match expected value");
    EXPECT_FALSE(result.error().retryable);
  }
}

TEST(VerifySha256, AMissingPartFileCannotBeOpened) {
  ScratchMachine machine;
  auto result = verify_whole("C:\\dl\\gone.part", kAbc);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::VerifyReadFailed);
  EXPECT_EQ(result.error().details.file_operation, "verify_sha256_open");
  EXPECT_EQ(result.error().details.path, "C:\\dl\\gone.part");
}

// A caller that stops between steps (the worker handling a Cancel or Shutdown between turns)
// leaves the file read exactly as far as its steps went; undisturbed, 64 KiB steps read the file
// to its end one slice at a time.
TEST(PartDigest, ReadsNothingBeyondTheStepsItWasGiven) {
  constexpr size_t kStep = 65536;
  ScratchMachine machine;
  write_host_file(machine.host("C:\\dl\\big.part"), std::string(10 * kStep + 7, 'z'));
  auto stopped = PartDigest::open("C:\\dl\\big.part");
  ASSERT_TRUE(stopped.ok());
  for (int step = 0; step < 3; ++step) ASSERT_TRUE(stopped->step(kStep).ok());
  EXPECT_EQ(stopped->hashed(), 3 * kStep);

  auto quiet = PartDigest::open("C:\\dl\\big.part");
  ASSERT_TRUE(quiet.ok());
  int steps = 0;
  for (bool ended = false; !ended; ++steps) {
    auto step = quiet->step(kStep);
    ASSERT_TRUE(step.ok());
    ended = *step;
  }
  // 11 steps with bytes and the empty one that finds the end.
  EXPECT_EQ(steps, 12);
  auto result = quiet->check(kAbc);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::Sha256Mismatch);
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
