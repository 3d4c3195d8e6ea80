/*
 * Tests the helper's package cache on a scratch machine. file_sha256 hashes a file by reading it
 * in chunks. cached_package_matches compares that hash with an expected digest. anything_at and
 * delete_as_file look for and remove an entry at a path, and a folder there is handled differently
 * from a file.
 */
#include "ai_tools/ai_tool_helper/package_cache.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"
#include "workflow_fixture.h"

namespace lumivane_lib::ai_tools::ai_tool_helper {
namespace {

namespace fs = std::filesystem;

class PackageCacheTest : public ::testing::Test {
 protected:
  // Maps the machine path to the host, creates the parent folders, then writes the bytes,
  // replacing any earlier file.
  void put(const std::string& path, const std::string& bytes) {
    const fs::path host = machine_.host(path);
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  knt::test::ScratchMachine machine_;
  const std::string path_ = "C:\\Corvanta_cache\\ai_tools\\hermes\\Hermes.exe";
};

TEST_F(PackageCacheTest, Sha256OfSmallAndMultiChunkFiles) {
  put(path_, "abc");
  EXPECT_EQ(file_sha256(path_),
            std::optional<std::string>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // Several 64 KiB reads and a partial last one.
  std::string big;
  // Three full chunks plus 17 bytes, in a pattern that changes from byte to byte, so the chunks
  // are not identical.
  for (size_t i = 0; i < 3 * kHashChunkBytes + 17; ++i) big += static_cast<char>(i * 31 + 7);
  put(path_, big);
  // sha256_of hashes the whole string at once, so any chunk handled wrongly changes the result.
  EXPECT_EQ(file_sha256(path_), std::optional<std::string>(testing::sha256_of(big)));
  EXPECT_EQ(file_sha256("C:\\missing.exe"), std::nullopt);
}

TEST_F(PackageCacheTest, DigestComparisonIgnoresCaseButNotLength) {
  put(path_, "abc");
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(cached_package_matches(path_, digest));
  EXPECT_TRUE(cached_package_matches(path_, upper));
  // Adding or dropping one digit fails, even though one string is a prefix of the other.
  EXPECT_FALSE(cached_package_matches(path_, digest + "0"));
  EXPECT_FALSE(cached_package_matches(path_, digest.substr(1)));
  EXPECT_FALSE(cached_package_matches(path_, std::string(64, '0')));
  // A missing file never matches.
  EXPECT_FALSE(cached_package_matches("C:\\Corvanta_cache\\none.exe", digest));
}

TEST_F(PackageCacheTest, AFolderIsNeverAMatchAndIsNotDeletedAsAFile) {
  fs::create_directories(machine_.host(path_));
  // A folder at the path is not a match, yet anything_at still reports it.
  EXPECT_FALSE(cached_package_matches(path_, std::string(64, 'a')));
  EXPECT_TRUE(anything_at(path_));
  auto removed = delete_as_file(path_);
  ASSERT_FALSE(removed.ok());
  // Deleting a folder as a file fails with access denied and leaves the folder in place.
  EXPECT_EQ(removed.error().code, platform::win32::kAccessDenied);
  EXPECT_TRUE(fs::is_directory(machine_.host(path_)));
}

TEST_F(PackageCacheTest, AFileIsDeleted) {
  put(path_, "old");
  ASSERT_TRUE(delete_as_file(path_).ok());
  EXPECT_FALSE(anything_at(path_));
  // The second delete finds nothing to remove and fails.
  EXPECT_FALSE(delete_as_file(path_).ok());
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::ai_tool_helper
