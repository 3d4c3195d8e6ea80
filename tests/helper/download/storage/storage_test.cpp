// Part-file storage on a scratch machine: the cache folder, the FAT32 limit, free-space
// arithmetic, preallocation and the final commit.
#include "download/storage/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process_id.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::download::storage {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

TaskPaths paths_in(const std::string& save_dir, const std::string& file_name) {
  const std::string cache = save_dir + "\\.download-cache";
  return {save_dir + "\\" + file_name, cache, cache + "\\k.part", cache + "\\k.dat"};
}

// The number goes before the last extension only: "archive.tar.gz" keeps ".tar" in the stem, a
// name whose only dot leads (".env") is treated as having no extension, ".env.local" splits at its
// second dot, and an empty name falls back to "download".
TEST(CandidateName, NumberGoesBeforeTheLastExtension) {
  EXPECT_EQ(candidate_name("pkg.msix", 3), "pkg (3).msix");
  EXPECT_EQ(candidate_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(candidate_name(".env", 1), ".env (1)");
  EXPECT_EQ(candidate_name("README", 1), "README (1)");
  EXPECT_EQ(candidate_name(".env.local", 2), ".env (2).local");
  EXPECT_EQ(candidate_name("", 9999), "download (9999)");
}

// Only bytes not yet allocated are counted, plus the margin: 1 GiB with nothing allocated needs 1
// GiB + 64 MiB. Once allocation reaches or passes the size, only the 64 MiB margin is needed, so 2
// GiB already allocated does not go negative.
TEST(DiskSpace, RequiredBytesCountOnlyWhatIsNotAllocatedYet) {
  EXPECT_EQ(*required_disk_bytes(kGiB, kGiB, 64 * kMiB), 64 * kMiB);
  EXPECT_EQ(*required_disk_bytes(kGiB, 0, 64 * kMiB), kGiB + 64 * kMiB);
  EXPECT_EQ(*required_disk_bytes(kGiB, 2 * kGiB, 64 * kMiB), 64 * kMiB);
  // A sum of exactly UINT64_MAX still fits. One byte more overflows and is reported as
  // FileSizeUnsupported, not wrapped around.
  EXPECT_EQ(*required_disk_bytes(UINT64_MAX - 5, 0, 5), UINT64_MAX);
  auto overflow = required_disk_bytes(UINT64_MAX, 0, 1);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().code, ErrorCode::FileSizeUnsupported);
  EXPECT_EQ(overflow.error().message, "file size overflow");
}

// Equality passes. The error message names both numbers and reports the checked path with the
// operation "disk_space".
TEST(DiskSpace, ExactlyEnoughPassesOneByteLessIsDiskFull) {
  EXPECT_TRUE(check_disk_space(1000, 1000, "C:\\").ok());
  auto full = check_disk_space(999, 1000, "C:\\");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().code, ErrorCode::DiskFull);
  EXPECT_EQ(full.error().message, "available=999, required=1000");
  EXPECT_EQ(full.error().details.file_operation, "disk_space");
  EXPECT_EQ(full.error().details.path, "C:\\");
}

// The limit is 4294967295 bytes (2^32 - 1) inclusive; 4294967296 is refused.
TEST(FileSystem, Fat32RefusesFilesOfFourGibibytesOrMore) {
  // The machine's volume C: is formatted FAT32 (its machine.json says so; the host folder under
  // it is whatever the host has).
  nlohmann::json volume = {{"letter", "C"}, {"drive_type", "fixed"}, {"file_system", "FAT32"}};
  ScratchMachine machine(nlohmann::json{{"volumes", nlohmann::json::array({volume})}});
  // The save and cache folders are made before detection, so detect_filesystem is asked about a
  // path that exists.
  ASSERT_TRUE(ensure_cache_directory("C:\\dl", "C:\\dl\\.download-cache").ok());
  auto fat32 = detect_filesystem("C:\\dl");
  ASSERT_TRUE(fat32.ok()) << fat32.error().render();
  EXPECT_TRUE(*fat32);
  // detect_filesystem yields true for this FAT32 volume, and that flag is what
  // check_file_size_limit takes.
  EXPECT_TRUE(check_file_size_limit(4294967295ull, *fat32).ok());
  auto refused = check_file_size_limit(4294967296ull, *fat32);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::FilesystemFileSizeLimit);
  EXPECT_EQ(refused.error().message, "FAT32 does not support files larger than 4 GiB - 1");
}

// The default scratch machine's volume gives false, so 8 GiB passes. Changing the machine's volume
// to exFAT after the folders exist also gives false.
TEST(FileSystem, NtfsAndExfatHaveNoLimitHere) {
  ScratchMachine machine;
  ASSERT_TRUE(ensure_cache_directory("C:\\dl", "C:\\dl\\.download-cache").ok());
  auto ntfs = detect_filesystem("C:\\dl");
  ASSERT_TRUE(ntfs.ok());
  EXPECT_FALSE(*ntfs);
  EXPECT_TRUE(check_file_size_limit(8 * kGiB, *ntfs).ok());
  machine.set("volumes", nlohmann::json::array({{{"letter", "C"}, {"file_system", "exFAT"}}}));
  auto exfat = detect_filesystem("C:\\dl");
  ASSERT_TRUE(exfat.ok());
  EXPECT_FALSE(*exfat);
}

// Q: is not a volume of the scratch machine, so detection fails. The failure is reported under the
// preallocation code with the operation "filesystem_detect".
TEST(FileSystem, AnUnreadableVolumeIsAPreallocationFailure) {
  ScratchMachine machine;
  auto missing = detect_filesystem("Q:\\nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::FilePreallocFailed);
  EXPECT_EQ(missing.error().details.file_operation, "filesystem_detect");
}

// Nested folders a and b are created together with the cache folder.
TEST(CacheDirectory, CreatesBothFoldersAndRefusesAFileInTheWay) {
  ScratchMachine machine;
  ASSERT_TRUE(ensure_cache_directory("C:\\a\\b", "C:\\a\\b\\.download-cache").ok());
  EXPECT_TRUE(fs::is_directory(machine.host("C:\\a\\b\\.download-cache")));
  write_host_file(machine.host("C:\\x\\file"), "not a folder");
  auto refused = ensure_cache_directory("C:\\x\\file", "C:\\x\\file\\.download-cache");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::CreateDirectoryFailed);
  EXPECT_EQ(refused.error().details.file_operation, "create_directory");
  // The path in the error is the save path that is a file, not the cache path beneath it.
  EXPECT_EQ(refused.error().details.path, "C:\\x\\file");
}

// Preparing a task removes what killed runs left in the cache folder: sidecar temporaries whose
// writer no longer runs (process 1 is no process of this machine), and sidecars of committed
// downloads (no part file beside them). A running writer's temporary and a resumable download stay.
TEST(CacheDirectory, LeftoversOfKilledRunsAreRemoved) {
  ScratchMachine machine;
  const fs::path cache = machine.host("C:\\dl\\.download-cache");
  // The second field of a temporary's name is its writer's process id. This test's own id marks a
  // running writer, whose temporary must stay.
  const std::string own = std::to_string(platform::current_process_id());
  const std::vector<std::string> gone = {".metadata-1-1733900000000000000-3.tmp", "committed.dat"};
  const std::vector<std::string> kept = {".metadata-" + own + "-1733900000000000000-4.tmp",
                                         "resumable.dat", "resumable.part"};
  for (const auto& name : gone) write_host_file(cache / name, "left");
  for (const auto& name : kept) write_host_file(cache / name, "left");
  ASSERT_TRUE(ensure_cache_directory("C:\\dl", "C:\\dl\\.download-cache").ok());
  // This task's own sidecar has no part file beside it, so it would look like a committed
  // download's leftover. It is named to remove_leftovers so it is kept.
  write_host_file(cache / "mine.dat", "this task's own, for its resume decision");
  remove_leftovers("C:\\dl\\.download-cache", "C:\\dl\\.download-cache\\mine.dat");
  EXPECT_TRUE(fs::exists(cache / "mine.dat"));
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(cache / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(cache / name)) << name;
}

TEST(Preallocation, SizesThePartFileAndHoldsItAgainstASecondWriter) {
  ScratchMachine machine;
  const TaskPaths paths = paths_in("C:\\dl", "pkg.msix");
  ASSERT_TRUE(ensure_cache_directory("C:\\dl", paths.cache_dir).ok());
  // Only the folder exists yet; a part file that is not there reports an allocation of 0.
  EXPECT_EQ(*query_allocation_size(paths.part_path), 0u);

  // The returned handle stays open until close(), and while it is open a second preallocation of
  // the same path fails.
  auto part = preallocate_part(paths.part_path, 3 * kMiB);
  ASSERT_TRUE(part.ok()) << part.error().render();
  EXPECT_EQ(fs::file_size(machine.host(paths.part_path)), 3 * kMiB);
  EXPECT_GE(*query_allocation_size(paths.part_path), 3 * kMiB);

  auto second = preallocate_part(paths.part_path, 3 * kMiB);
  ASSERT_FALSE(second.ok());
  // The refusal surfaces as FileInUse from the open step ("open_part_file"), not from sizing.
  EXPECT_EQ(second.error().code, ErrorCode::FileInUse);
  EXPECT_EQ(second.error().details.file_operation, "open_part_file");

  part->close();
  // After the holder closes, preallocating a smaller size truncates the file: 3 MiB down to 1000
  // bytes.
  auto shorter = preallocate_part(paths.part_path, 1000);
  ASSERT_TRUE(shorter.ok());
  EXPECT_EQ(fs::file_size(machine.host(paths.part_path)), 1000u);
}

TEST(Preallocation, KeepsExistingBytesAndRefusesALinkedPartFile) {
  ScratchMachine machine;
  const TaskPaths paths = paths_in("C:\\dl", "pkg.msix");
  write_host_file(machine.host(paths.part_path), "resumed");
  auto part = preallocate_part(paths.part_path, 10);
  ASSERT_TRUE(part.ok());
  part->close();
  // The 7 resumed bytes are kept and the file is extended with zeros to 10: "resumed" plus three
  // NUL bytes.
  EXPECT_EQ(read_host_file(machine.host(paths.part_path)), std::string("resumed\0\0\0", 10));

  const fs::path link = machine.host("C:\\dl\\.download-cache\\linked.part");
  // The link points at a file that does not exist. The refusal must not create it through the
  // link.
  fs::create_symlink(machine.host("C:\\dl\\victim"), link);
  auto linked = preallocate_part("C:\\dl\\.download-cache\\linked.part", 10);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().code, ErrorCode::TempFileOpenFailed);
  EXPECT_FALSE(fs::exists(machine.host("C:\\dl\\victim")));

  // A size of 2^63 is refused with this message before any file is touched.
  auto too_big = preallocate_part(paths.part_path, uint64_t{1} << 63);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().message, "file size cannot be represented by Windows API");
}

TEST(Segments, CompletedIdsAreThoseThatReachedTheirEnd) {
  // Segment 1 holds 15 where its end is 20, so it is unfinished. Segment 2 spans no bytes and
  // already stands at its end, so it counts as completed along with segment 0.
  const std::vector<SegmentMetadata> segments = {{0, 0, 10, 10}, {1, 10, 20, 15}, {2, 20, 20, 20}};
  EXPECT_EQ(completed_segment_ids(segments), (std::set<uint32_t>{0, 2}));
}

TEST(RemoveFile, AMissingFileCountsAsRemoved) {
  ScratchMachine machine;
  // A path that does not exist succeeds. A non-empty folder at the name fails as FinalizeFailed,
  // with the operation taken from the enum value ("remove_metadata").
  EXPECT_TRUE(remove_file("C:\\nothing\\here.dat", DownloadFileOperation::RemoveMetadata).ok());
  fs::create_directories(machine.host("C:\\dir.dat") / "inside");
  auto refused = remove_file("C:\\dir.dat", DownloadFileOperation::RemoveMetadata);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::FinalizeFailed);
  EXPECT_EQ(refused.error().details.file_operation, "remove_metadata");
}

class Commit : public ::testing::Test {
 protected:
  // Each commit test starts with a verified part file and a sidecar in the cache folder; the tests
  // add what sits at the final name.
  void SetUp() override {
    write_host_file(machine_.host(paths_.part_path), "verified bytes");
    write_host_file(machine_.host(paths_.metadata_path), "{}");
  }
  ScratchMachine machine_;
  TaskPaths paths_ = paths_in("C:\\dl", "pkg.msix");
};

TEST_F(Commit, ReplacesAnExistingFileAndCleansUp) {
  write_host_file(machine_.host(paths_.final_path), "old package");
  // The returned path is the name the bytes landed under. Here it is the requested one, because
  // the old file could be replaced.
  auto committed = commit_final(paths_);
  ASSERT_TRUE(committed.ok()) << committed.error().render();
  EXPECT_EQ(*committed, paths_.final_path);
  EXPECT_EQ(read_host_file(machine_.host(paths_.final_path)), "verified bytes");
  // With the part file moved and the sidecar gone, the emptied cache folder is removed too.
  EXPECT_FALSE(fs::exists(machine_.host(paths_.cache_dir)));
  EXPECT_FALSE(fs::exists(machine_.host("C:\\dl\\pkg (1).msix")));
}

TEST_F(Commit, AFileInUseAtTheFinalNameSendsTheCommitToTheFirstFreeNumberedName) {
  write_host_file(machine_.host(paths_.final_path), "old package");
  write_host_file(machine_.host("C:\\dl\\pkg (1).msix"), "someone else's");
  // Another writer holds the existing pkg.msix.
  auto holder = platform::open_part_file(paths_.final_path);
  ASSERT_TRUE(holder.ok());

  // The held pkg.msix cannot be replaced and "pkg (1)" is taken, so the commit goes to the first
  // free number, 2. Neither occupied file is touched, and the sidecar is still removed.
  auto committed = commit_final(paths_);
  ASSERT_TRUE(committed.ok()) << committed.error().render();
  EXPECT_EQ(*committed, "C:\\dl\\pkg (2).msix");
  EXPECT_EQ(read_host_file(machine_.host("C:\\dl\\pkg (2).msix")), "verified bytes");
  EXPECT_EQ(read_host_file(machine_.host(paths_.final_path)), "old package");
  EXPECT_EQ(read_host_file(machine_.host("C:\\dl\\pkg (1).msix")), "someone else's");
  EXPECT_FALSE(fs::exists(machine_.host(paths_.metadata_path)));
}

TEST_F(Commit, TheCacheFolderStaysWhileAnotherTargetStillUsesIt) {
  // Another download's part file keeps the shared cache folder in place, while this task's sidecar
  // is still removed.
  write_host_file(machine_.host(paths_.cache_dir + "\\other.part"), "another download");
  auto committed = commit_final(paths_);
  ASSERT_TRUE(committed.ok());
  EXPECT_FALSE(fs::exists(machine_.host(paths_.metadata_path)));
  EXPECT_TRUE(fs::exists(machine_.host(paths_.cache_dir + "\\other.part")));
}

TEST_F(Commit, GivesUpAfterNineThousandNineHundredNinetyNineOccupiedNames) {
  // A non-empty folder at the final name makes the requested target fail. Files at every numbered
  // name from 1 to kMaxCommitCandidates leave no candidate free.
  fs::create_directories(machine_.host(paths_.final_path) / "in-the-way");
  for (uint32_t n = 1; n <= kMaxCommitCandidates; ++n) {
    std::ofstream(machine_.host("C:\\dl") / candidate_name("pkg.msix", n));
  }
  auto committed = commit_final(paths_);
  ASSERT_FALSE(committed.ok());
  const DownloadError& error = committed.error();
  EXPECT_EQ(error.code, ErrorCode::FinalizeFailed);
  EXPECT_EQ(error.message, "unable to commit completed part file after 9999 occupied candidates");
  EXPECT_EQ(error.details.file_operation, "finalize");
  EXPECT_EQ(error.details.path, paths_.final_path);
  ASSERT_TRUE(error.details.source.has_value());
  // The source starts with the requested target's failure, and an OS error is attached.
  EXPECT_EQ(error.details.source->rfind("requested target failed: ", 0), 0u);
  EXPECT_TRUE(error.details.os_error.has_value());
  // A failed commit keeps both the part file and the sidecar, so the verified bytes are not lost.
  EXPECT_TRUE(fs::exists(machine_.host(paths_.part_path)));
  EXPECT_TRUE(fs::exists(machine_.host(paths_.metadata_path)));
}

}  // namespace
}  // namespace lumivane_lib::download::storage
