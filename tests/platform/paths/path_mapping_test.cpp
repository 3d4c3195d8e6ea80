/*
 * Tests how platform::to_host maps Windows paths onto host files under the scratch machine's
 * drives/<letter> folders, and how to_windows maps them back. Existing entries decide the
 * spelling, prefixes and dots are normalised, bad names and escapes fail with Win32 codes, and
 * symbolic links may not lead outside the machine. The fixture supplies drive C's host folder and
 * an optional folder outside the machine root, which TearDown removes.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
using knt::test::ScratchMachine;

class PathMapping : public ::testing::Test {
 protected:
  fs::path drive_c() { return scratch_.machine().root() / "drives" / "C"; }

  // A folder beside the machine root, outside it, removed with the test.
  fs::path make_outside() {
    const fs::path root = scratch_.machine().root();
    // The folder is a sibling named after the machine root plus "-outside", so it lies outside the
    // root. TearDown deletes it because it sits beyond the scratch root.
    outside_ = root.parent_path() / (root.filename().string() + "-outside");
    fs::create_directories(outside_ / "secret");
    return outside_;
  }

  void TearDown() override {
    if (!outside_.empty()) fs::remove_all(outside_);
  }

  ScratchMachine scratch_;
  fs::path outside_;
};

// Components that exist take the on-disk spelling (Program Files, MyApp). Components not yet on
// disk keep the caller's spelling (New, File.TXT).
TEST_F(PathMapping, ExistingSpellingWinsAndNewComponentsKeepTheirs) {
  fs::create_directories(drive_c() / "Program Files" / "MyApp");
  auto host = platform::to_host(scratch_.machine(), "c:\\PROGRAM FILES\\myapp\\New\\File.TXT");
  ASSERT_TRUE(host) << host.error().message;
  EXPECT_EQ(*host, drive_c() / "Program Files" / "MyApp" / "New" / "File.TXT");
}

// Both case variants exist on disk. An exact match picks its own folder, and DATA, which matches
// neither exactly, is expected to land on Data.
TEST_F(PathMapping, ExactSpellingWinsOverOtherCaseVariants) {
  fs::create_directories(drive_c() / "data");
  fs::create_directories(drive_c() / "Data");
  EXPECT_EQ(*platform::to_host(scratch_.machine(), "C:\\data"), drive_c() / "data");
  EXPECT_EQ(*platform::to_host(scratch_.machine(), "C:\\Data"), drive_c() / "Data");
  EXPECT_EQ(*platform::to_host(scratch_.machine(), "C:\\DATA"), drive_c() / "Data");
}

TEST_F(PathMapping, PrefixesSeparatorsAndDotsAreAccepted) {
  const fs::path windows = drive_c() / "Windows";
  for (const char* input : {"C:\\Windows", "\\\\?\\C:\\Windows", "\\\\.\\c:\\windows",
                            "C:/Windows/", "C:\\Users\\..\\Windows\\.", "C:\\\\Windows",
                            "C:\\Windows...", "C:\\Windows . "}) {
    auto host = platform::to_host(input);  // the current machine: the scratch one
    ASSERT_TRUE(host) << input << ": " << host.error().message;
    EXPECT_EQ(*host, windows) << input;
  }
  EXPECT_EQ(*platform::to_host("C:\\"), drive_c());
}

TEST_F(PathMapping, BadPathsAreRefusedWithWin32Errors) {
  struct Refused {
    const char* input;
    uint32_t code;
  };
  // Relative, drive-relative and driveless rooted paths fail, as do paths whose .. climbs above
  // the drive root toward machine.json, control characters and names Windows cannot hold; all give
  // kInvalidName. UNC forms give kBadNetPath, and a drive with no folder gives kPathNotFound.
  const Refused rows[] = {
      {"Windows\\x", platform::win32::kInvalidName},
      {"..\\x", platform::win32::kInvalidName},
      {".\\C:\\Windows", platform::win32::kInvalidName},
      {"a\\..\\C:\\Windows", platform::win32::kInvalidName},
      {"\\Windows", platform::win32::kInvalidName},
      {"C:Windows", platform::win32::kInvalidName},
      {"", platform::win32::kInvalidName},
      {"C:\\..\\x", platform::win32::kInvalidName},
      {"C:\\Windows\\..\\..\\..\\machine.json", platform::win32::kInvalidName},
      {"C:/a/../../drives", platform::win32::kInvalidName},
      {"C:\\a\x01" "b", platform::win32::kInvalidName},
      // Names Windows cannot hold, wherever they stand in the path.
      {"C:\\Bad<Name>|x", platform::win32::kInvalidName},
      {"C:\\CON", platform::win32::kInvalidName},
      {"C:\\Folder\\NUL", platform::win32::kInvalidName},
      {"C:\\nul .txt", platform::win32::kInvalidName},
      {"C:\\com1.log\\x", platform::win32::kInvalidName},
      {"C:\\a:b", platform::win32::kInvalidName},
      {"C:\\a\\b\"c", platform::win32::kInvalidName},
      {"C:\\a\\*", platform::win32::kInvalidName},
      {"\\\\server\\share\\x", platform::win32::kBadNetPath},
      {"//server/share", platform::win32::kBadNetPath},
      {"\\\\?\\UNC\\server\\share\\x", platform::win32::kBadNetPath},
      {"Q:\\x", platform::win32::kPathNotFound},
  };
  for (const auto& row : rows) {
    auto host = platform::to_host(scratch_.machine(), row.input);
    EXPECT_FALSE(host) << row.input;
    EXPECT_EQ(host.code(), row.code) << row.input;
  }
}

TEST_F(PathMapping, SymbolicLinksLeadingOutsideAreRefused) {
  const fs::path outside = make_outside();
  fs::create_directory_symlink(outside, drive_c() / "escape");
  fs::create_symlink(outside / "not-there", drive_c() / "dangling");
  fs::create_directory_symlink("../../..", drive_c() / "updir");
  fs::create_symlink("escape", drive_c() / "chain");  // a link to a link that leaves
  // Every link here leaves the machine: directly, through a dangling target, through a relative
  // climb, or through a chain. Each gives kAccessDenied, including when the path continues beneath
  // the link or names it in another case.
  for (const char* input : {"C:\\escape", "C:\\ESCAPE\\secret", "C:\\escape\\new\\file.txt",
                            "C:\\dangling", "C:\\updir\\x", "C:\\chain\\secret"}) {
    auto host = platform::to_host(scratch_.machine(), input);
    EXPECT_EQ(host.code(), platform::win32::kAccessDenied) << input;
  }
}

TEST_F(PathMapping, DriveFolderThatIsALinkOutsideIsRefused) {
  const fs::path outside = make_outside();
  fs::create_directory_symlink(outside, scratch_.machine().drives_dir() / "D");
  EXPECT_EQ(platform::to_host(scratch_.machine(), "D:\\secret").code(),
            platform::win32::kAccessDenied);
}

TEST_F(PathMapping, DrivesFolderThatIsALinkOutsideIsRefused) {
  const fs::path outside = make_outside();
  fs::create_directories(outside / "C");
  const fs::path drives = scratch_.machine().drives_dir();
  // The real drives folder is moved aside and a link to the outside folder put in its place.
  // Because the outside folder holds a C folder, only the confinement check can refuse C:\secret.
  fs::rename(drives, scratch_.root() / "drives-moved");
  fs::create_directory_symlink(outside, drives);
  EXPECT_EQ(platform::to_host(scratch_.machine(), "C:\\secret").code(),
            platform::win32::kAccessDenied);
}

TEST_F(PathMapping, SymbolicLinksInsideTheMachineAreFollowed) {
  fs::create_directories(drive_c() / "Target" / "Inner");
  fs::create_directory_symlink(drive_c() / "Target", drive_c() / "Link");
  auto host = platform::to_host(scratch_.machine(), "C:\\link\\INNER");
  ASSERT_TRUE(host) << host.error().message;
  // The link is followed for the check, but the host path keeps the link's own name rather than
  // the resolved target.
  EXPECT_EQ(*host, drive_c() / "Link" / "Inner");  // the link's own name is kept
}

TEST_F(PathMapping, HostPathsMapBackToWindowsPaths) {
  auto host = platform::to_host(scratch_.machine(), "c:\\users\\Someone\\Desktop");
  ASSERT_TRUE(host);
  // Mapping back yields the on-disk spelling, Users where the input had users. A bare drive folder
  // gives "C:\", and a host path with .. is resolved lexically, so a\..\b becomes C:\b.
  auto windows = platform::to_windows(scratch_.machine(), *host);
  ASSERT_TRUE(windows) << windows.error().message;
  EXPECT_EQ(*windows, "C:\\Users\\Someone\\Desktop");
  EXPECT_EQ(*platform::to_windows(drive_c()), "C:\\");
  EXPECT_EQ(*platform::to_windows(drive_c() / "a" / ".." / "b"), "C:\\b");
}

TEST_F(PathMapping, HostPathsOffTheDrivesHaveNoWindowsPath) {
  for (const fs::path& host : {scratch_.root() / "machine.json", scratch_.root() / "drives",
                               scratch_.root().parent_path(), fs::path("/etc/passwd")}) {
    // Host paths off the drive folders fail with kInvalidParameter. That includes the drives
    // folder itself and the root's parent.
    EXPECT_EQ(platform::to_windows(scratch_.machine(), host).code(),
              platform::win32::kInvalidParameter)
        << host;
  }
  // A host name holding a backslash cannot be one Windows name, so it fails with kInvalidName.
  EXPECT_EQ(platform::to_windows(scratch_.machine(), drive_c() / "back\\slash").code(),
            platform::win32::kInvalidName);
}

}  // namespace
