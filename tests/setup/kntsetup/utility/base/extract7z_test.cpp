/*
 * Tests extraction of 7z archives into a folder of a scratch machine, on which Windows paths map
 * to host paths. Archives are built in memory by make_7z and read through MemoryInStream or
 * FileInStream. A hook on file operations makes chosen creates, writes, time sets or commits fail.
 * The error callback is then asked what to do: 0 retries once, 1 skips the file, and other answers
 * abort. The checks cover results, progress, the final listing and the host's file attributes, so
 * that a failure leaves nothing half-written under a real name.
 */
#include "kntbase/extract7z.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/paths.h"
#include "support/scratch_machine.h"
#include "sz_fixture.h"

namespace {

namespace fs = std::filesystem;
using knt::test::make_7z;
using knt::test::SzEntry;
using knt::test::SzMethod;
using platform::file_faults::Operation;

constexpr const char* kFolder = "C:\\Program Files\\Corvanta";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Extract7zTest : public ::testing::Test {
 protected:
  // The destination folder exists before each test, so listing() always has a folder to walk.
  Extract7zTest() { fs::create_directories(host(kFolder)); }
  // Clears any failure hook, so that it cannot reach the next test's file operations.
  ~Extract7zTest() override { platform::file_faults::set_hook(nullptr); }

  fs::path host(const std::string& windows_path) { return machine_.host(windows_path); }
  fs::path in_folder(const std::string& relative) { return host(kFolder) / relative; }

  // Progress paths are recorded in progress_ in the order they are reported; `error` may be null,
  // in which case any failure ends the extraction.
  int extract(const std::string& archive, kntsetup::ExtractError error = nullptr) {
    kntsetup::MemoryInStream stream(archive.data(), archive.size());
    return kntsetup::Extract7zToFolder(
        stream, kFolder, [this](const std::string& path) { progress_.push_back(path); }, error);
  }

  // Every name under the folder, recursively, for "nothing else was written" checks.
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    // Paths come out relative, with host separators, and are sorted so the checks do not depend on
    // the directory order.
    for (const auto& entry : fs::recursive_directory_iterator(host(kFolder))) {
      names.push_back(fs::relative(entry.path(), host(kFolder)).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  knt::test::ScratchMachine machine_;
  std::vector<std::string> progress_;
};

// Fails Create for files whose path ends with `suffix`, `times` times (negative: always).
void fail_create(const std::string& suffix, uint32_t code, int times) {
  // The counter is shared, so every copy of the hook counts down the same value. Zero stops the
  // failures; a negative count is never decremented, so it keeps failing.
  auto left = std::make_shared<int>(times);
  platform::file_faults::set_hook([=](Operation op, std::string_view path) -> uint32_t {
    if (op != Operation::Create || !path.ends_with(suffix) || *left == 0) return 0;
    if (*left > 0) --*left;
    return code;
  });
}

// The folder entry "a" gets no progress call; only files are reported, as full Windows paths with
// backslashes.
TEST_F(Extract7zTest, NestedFoldersAndFilesAreWrittenWithProgressPerFile) {
  const std::string archive = make_7z({{.name = "a", .folder = true},
                                       {.name = "a/b/c.txt", .data = "deep", .mtime = 1600000000},
                                       {.name = "d.txt", .data = "top"},
                                       {.name = "安装/说明.txt", .data = "unicode"}});
  ASSERT_EQ(extract(archive), kntsetup::kSzOk);
  EXPECT_EQ(read_all(in_folder("a/b/c.txt")), "deep");
  EXPECT_EQ(read_all(in_folder("d.txt")), "top");
  EXPECT_EQ(read_all(in_folder("安装/说明.txt")), "unicode");
  const std::vector<std::string> expected_progress = {
      std::string(kFolder) + "\\a\\b\\c.txt", std::string(kFolder) + "\\d.txt",
      std::string(kFolder) + "\\安装\\说明.txt"};
  EXPECT_EQ(progress_, expected_progress);
  EXPECT_EQ(listing(), (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "d.txt", "安装",
                                                 "安装/说明.txt"}))
      << "no temporary file is left";
  struct stat st {};
  ASSERT_EQ(::stat(in_folder("a/b/c.txt").c_str(), &st), 0);
  // The entry's mtime of 1600000000 seconds reaches the host file unchanged.
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
}

// An archive made with `bsdtar -C dir .` holds the folder itself as "./" (or "."): that is the
// destination folder.
TEST_F(Extract7zTest, TheArchivesRootEntryIsTheDestinationFolder) {
  for (const char* root : {"./", "."}) {
    // Each spelling starts from an empty folder, so the listing shows only what that archive made.
    fs::remove_all(host(kFolder));
    fs::create_directories(host(kFolder));
    ASSERT_EQ(extract(make_7z({{.name = root, .folder = true},
                               {.name = "./a.txt", .data = "A"},
                               {.name = "./b/c.txt", .data = "C"}})),
              kntsetup::kSzOk)
        << root;
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.txt", "b", "b/c.txt"})) << root;
    EXPECT_EQ(read_all(in_folder("b/c.txt")), "C") << root;
  }
}

// 7z times reach far past the host clock's range: a time the host holds is kept (2300 as well as
// 2200, past the nanosecond clock's 2262), one beyond a file time's range is clamped, and no
// conversion overflows.
TEST_F(Extract7zTest, FarPastAndFarFutureTimesAreKeptOrClamped) {
  constexpr int64_t kYear2200 = 7258118400;
  constexpr int64_t kYear2262 = 9214646400;
  constexpr int64_t kYear2300 = 10413792000;
  // 2262 is where nanoseconds since 1970 in a signed 64-bit count run out; 2200 lies before it,
  // and 2300 must survive although it lies after.
  constexpr int64_t kFarFuture = 1800000000000;  // about 59,000 A.D., a valid 7z time
  // -11644473600 seconds before 1970 is the start of 1601, the earliest file time.
  const std::string archive = make_7z({{.name = "future.txt", .data = "f", .mtime = kFarFuture},
                                       {.name = "past.txt", .data = "p", .mtime = -11644473600},
                                       {.name = "2200.txt", .data = "k", .mtime = kYear2200},
                                       {.name = "2300.txt", .data = "l", .mtime = kYear2300}});
  ASSERT_EQ(extract(archive), kntsetup::kSzOk);
  struct stat st {};
  ASSERT_EQ(::stat(in_folder("2200.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kYear2200);
  ASSERT_EQ(::stat(in_folder("2300.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kYear2300);
  ASSERT_EQ(::stat(in_folder("future.txt").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, kYear2262) << "clamped to the clock's end, not wrapped";
  EXPECT_LT(st.st_mtim.tv_sec, kFarFuture);
  ASSERT_EQ(::stat(in_folder("past.txt").c_str(), &st), 0);
  EXPECT_LE(st.st_mtim.tv_sec, 0) << "a 1601 time stays at or before 1970";
  EXPECT_EQ(read_all(in_folder("future.txt")), "f");
}

TEST_F(Extract7zTest, AReadOnlyTargetIsReplacedAndTakesTheArchiveAttributes) {
  std::ofstream(in_folder("d.txt")) << "old";
  fs::permissions(in_folder("d.txt"), fs::perms::owner_read | fs::perms::group_read);
  // The existing file has no owner write and is still replaced; mode 0444 keeps it read-only.
  ASSERT_EQ(extract(make_7z({{.name = "d.txt", .data = "new", .mode = 0444}})), 0);
  EXPECT_EQ(read_all(in_folder("d.txt")), "new");
  EXPECT_EQ(fs::status(in_folder("d.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);

  // The second archive's 0644 gives owner write back, so the attributes come from the archive and
  // not from the file being replaced.
  ASSERT_EQ(extract(make_7z({{.name = "d.txt", .data = "newer", .mode = 0644}})), 0);
  EXPECT_EQ(read_all(in_folder("d.txt")), "newer");
  EXPECT_NE(fs::status(in_folder("d.txt")).permissions() & fs::perms::owner_write,
            fs::perms::none);
}

TEST_F(Extract7zTest, ProgramsKeepTheirExecutePermission) {
  // The owner execute bit follows the entry's mode: 0755 and 0555 keep it, 0644 has none; 0555
  // also leaves no write bit.
  ASSERT_EQ(extract(make_7z({{.name = "bin/app.exe", .data = "\x7f" "ELF", .mode = 0755},
                             {.name = "bin/data.bin", .data = "d", .mode = 0644},
                             {.name = "bin/tool.exe", .data = "\x7f" "ELF", .mode = 0555}})),
            0);
  const auto perms = [&](const char* name) { return fs::status(in_folder(name)).permissions(); };
  EXPECT_NE(perms("bin/app.exe") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms("bin/data.bin") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(perms("bin/tool.exe") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(perms("bin/tool.exe") & fs::perms::owner_write, fs::perms::none) << "and read-only";
}

TEST_F(Extract7zTest, AnExistingFileIsReplacedUnderItsOwnSpelling) {
  fs::create_directories(in_folder("Docs"));
  std::ofstream(in_folder("Docs/README.TXT")) << "old";
  // The entry matches the existing file without regard to case, so no second file appears;
  // progress still reports the archive's spelling.
  ASSERT_EQ(extract(make_7z({{.name = "docs/readme.txt", .data = "new"}})), 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{"Docs", "Docs/README.TXT"}));
  EXPECT_EQ(read_all(in_folder("Docs/README.TXT")), "new");
  EXPECT_EQ(progress_, std::vector<std::string>{std::string(kFolder) + "\\docs\\readme.txt"});
}

TEST_F(Extract7zTest, ASkippedFileLeavesTheOthersAndTheResultAlone) {
  const std::string archive = make_7z({{.name = "one.txt", .data = "1"},
                                       {.name = "locked.dll", .data = "L"},
                                       {.name = "two.txt", .data = "2"},
                                       {.name = "last.dll", .data = "Z"}});
  // Every create of a .dll fails with a sharing violation; the callback answers 1, so both DLLs
  // are skipped, the last entry included.
  fail_create(".dll", platform::win32::kSharingViolation, -1);
  std::vector<std::pair<std::string, uint32_t>> asked;
  const int result = extract(archive, [&](const std::string& path, uint32_t code) {
    asked.emplace_back(path, code);
    return 1;
  });
  EXPECT_EQ(result, kntsetup::kSzOk) << "also when the skipped file is the last entry";
  EXPECT_EQ(listing(), (std::vector<std::string>{"one.txt", "two.txt"}));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, std::string(kFolder) + "\\locked.dll");
  EXPECT_EQ(asked[0].second, platform::win32::kSharingViolation);
  // Progress counts only the two files that were written.
  EXPECT_EQ(progress_.size(), 2u);
}

struct RetryCase {
  const char* what;
  int failures;        // Create failures before it works (negative: never works)
  int answer;          // the error callback's answer
  bool with_callback;
  int result;
  int questions;       // how often the callback is asked
  bool written;        // whether b.txt ends up written
};

TEST_F(Extract7zTest, TheErrorCallbackRetriesOnceSkipsOrAborts) {
  // Traces: one failure then retry (0) writes b.txt. Endless failures fail the single retry, and
  // the callback is not asked again. An answer of 2 or -1 aborts. Without a callback the first
  // failure aborts.
  const RetryCase cases[] = {
      {"retry works", 1, 0, true, kntsetup::kSzOk, 1, true},
      {"retry fails again", -1, 0, true, kntsetup::kSzErrorFail, 1, false},
      {"abort", 1, 2, true, kntsetup::kSzErrorFail, 1, false},
      {"abort with -1", 1, -1, true, kntsetup::kSzErrorFail, 1, false},
      {"no callback", 1, 0, false, kntsetup::kSzErrorFail, 0, false},
  };
  const std::string archive = make_7z({{.name = "a.txt", .data = "A"},
                                       {.name = "b.txt", .data = "B"},
                                       {.name = "c.txt", .data = "C"}});
  for (const auto& c : cases) {
    fs::remove_all(host(kFolder));
    fs::create_directories(host(kFolder));
    // set_hook replaces the previous case's hook, so the counts of one case never reach the next.
    fail_create("b.txt", platform::win32::kSharingViolation, c.failures);
    int questions = 0;
    kntsetup::ExtractError callback = nullptr;
    if (c.with_callback) {
      callback = [&](const std::string&, uint32_t) {
        ++questions;
        return c.answer;
      };
    }
    EXPECT_EQ(extract(archive, callback), c.result) << c.what;
    EXPECT_EQ(questions, c.questions) << c.what;
    EXPECT_EQ(fs::exists(in_folder("b.txt")), c.written) << c.what;
    EXPECT_TRUE(fs::exists(in_folder("a.txt"))) << c.what << ": earlier files stay";
    // c.txt exists only on success, because any abort stops the extraction at b.txt.
    EXPECT_EQ(fs::exists(in_folder("c.txt")), c.result == kntsetup::kSzOk) << c.what;
  }
}

TEST_F(Extract7zTest, AFailedWriteLeavesNoFileUnderTheRealName) {
  std::ofstream(in_folder("big.bin")) << "previous";
  // Only writes fail, so the create works and the failure comes after data has started to be
  // written; the listing shows that nothing extra stays behind.
  platform::file_faults::set_hook([](Operation op, std::string_view path) -> uint32_t {
    return op == Operation::Write && path.ends_with("big.bin") ? platform::win32::kDiskFull : 0;
  });
  EXPECT_EQ(extract(make_7z({{.name = "big.bin", .data = std::string(100000, 'x')}})),
            kntsetup::kSzErrorFail);
  EXPECT_EQ(read_all(in_folder("big.bin")), "previous") << "the old file is untouched";
  EXPECT_EQ(listing(), std::vector<std::string>{"big.bin"});
}

// A file the folder did not hold is written under its own name; a failure at any step of it
// (its data, its time, closing it) still leaves nothing under that name, and the files completed
// before it stay.
TEST_F(Extract7zTest, AFailedNewFileLeavesNothingUnderItsName) {
  // A failure in each of the three later steps must remove the new file. "sub" stays, since it was
  // created before the failure, and last.txt is never reached.
  for (const Operation failing : {Operation::Write, Operation::SetTime, Operation::Commit}) {
    fs::remove_all(host(kFolder));
    fs::create_directories(host(kFolder));
    platform::file_faults::set_hook([failing](Operation op, std::string_view path) -> uint32_t {
      return op == failing && path.ends_with("new.bin") ? platform::win32::kDiskFull : 0;
    });
    EXPECT_EQ(extract(make_7z({{.name = "first.txt", .data = "done"},
                               {.name = "sub/new.bin", .data = std::string(100000, 'x'),
                                .mtime = 1600000000},
                               {.name = "last.txt", .data = "never"}})),
              kntsetup::kSzErrorFail)
        << static_cast<int>(failing);
    EXPECT_EQ(listing(), (std::vector<std::string>{"first.txt", "sub"}))
        << static_cast<int>(failing);
  }
}

// Many small files go to the writing thread in batches; a failure in the middle of a batch still
// stops the extraction there: the files before it are in place and reported in order, and the
// ones already created after it are removed again.
TEST_F(Extract7zTest, AFailureAmongManySmallFilesStopsAtThatFile) {
  std::vector<SzEntry> entries;
  std::vector<std::string> expected_progress;
  std::vector<std::string> expected_listing;
  // Names run from f1000 to f1399. They all have four digits, so the sorted listing follows
  // archive order; the write of f1250 (i = 250) fails, leaving files 0 to 249.
  for (int i = 0; i < 400; ++i) {
    const std::string name = "f" + std::to_string(1000 + i) + ".txt";
    entries.push_back({.name = name, .data = "file " + std::to_string(i)});
    if (i < 250) {
      expected_progress.push_back(std::string(kFolder) + "\\" + name);
      expected_listing.push_back(name);
    }
  }
  platform::file_faults::set_hook([](Operation op, std::string_view path) -> uint32_t {
    return op == Operation::Write && path.ends_with("f1250.txt") ? platform::win32::kDiskFull : 0;
  });
  EXPECT_EQ(extract(make_7z(entries)), kntsetup::kSzErrorFail);
  EXPECT_EQ(progress_, expected_progress);
  EXPECT_EQ(listing(), expected_listing);
  EXPECT_EQ(read_all(in_folder("f1249.txt")), "file 249");
}

TEST_F(Extract7zTest, ACorruptByteIsACrcErrorAndNothingIsPutInPlace) {
  std::string archive = make_7z({{.name = "good.txt", .data = "GOOD-CONTENT"},
                                 {.name = "bad.txt", .data = "BAD-CONTENT-HERE"}},
                                SzMethod::Store);
  // Store keeps the data in the archive as it is, so the text can be found. Byte 4 of
  // "BAD-CONTENT-HERE" is its 'C', and the XOR turns it into 'c', which breaks that entry's CRC.
  archive[knt::test::offset_of(archive, "BAD-CONTENT-HERE") + 4] ^= 0x20;
  EXPECT_EQ(extract(archive), kntsetup::kSzErrorCrc);
  // good.txt comes before the damaged entry, so it is completed and reported before the CRC check
  // fails.
  EXPECT_EQ(listing(), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(progress_.size(), 1u);
}

TEST_F(Extract7zTest, DamagedArchivesAreRefusedBeforeAnythingIsWritten) {
  const std::string good = make_7z({{.name = "x/y.txt", .data = std::string(5000, 'y')}});
  std::string bad_start = good;
  bad_start[10] ^= 1;  // inside the start header's checked bytes
  std::string bad_header = good;
  bad_header[bad_header.size() - 3] ^= 1;  // inside the header block at the end
  std::string bad_version = good;
  // Byte 6 follows the six-byte 7z signature and holds the format's major version.
  bad_version[6] = 1;
  const struct {
    const char* what;
    std::string bytes;
    int result;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 10), kntsetup::kSzErrorInputEof},
      {"start header", bad_start, kntsetup::kSzErrorCrc},
      {"header block", bad_header, kntsetup::kSzErrorCrc},
      {"version", bad_version, kntsetup::kSzErrorUnsupported},
      {"not 7z", "PK\x03\x04 this is a zip file, not a 7z archive at all", kntsetup::kSzErrorNoArchive},
      {"empty stream", "", kntsetup::kSzErrorNoArchive},
      {"signature only", good.substr(0, 6), kntsetup::kSzErrorNoArchive},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.bytes), c.result) << c.what;
    EXPECT_TRUE(listing().empty()) << c.what;
  }
}

TEST_F(Extract7zTest, AnArchiveWithoutEntriesSucceeds) {
  EXPECT_EQ(extract(make_7z({})), kntsetup::kSzOk);
  EXPECT_TRUE(listing().empty());
  EXPECT_TRUE(progress_.empty());
}

TEST_F(Extract7zTest, EntryNamesThatLeaveTheFolderAreRefused) {
  fs::create_directories(host("C:\\Outside"));
  // A link inside the folder points outside it, so "link/x.txt" would land in Outside if it were
  // followed.
  fs::create_directory_symlink(host("C:\\Outside"), in_folder("link"));
  const char* names[] = {"../evil.txt", "/abs.txt", "C:/drive.txt", "a/../../up.txt",
                         "a\\..\\..\\up.txt", "file.txt:stream", "link/x.txt"};
  for (const char* name : names) {
    // Each archive starts with a valid entry, so the refusal must also hold after one file has
    // been written; Outside stays empty every time.
    EXPECT_EQ(extract(make_7z({{.name = "fine.txt", .data = "ok"}, {.name = name, .data = "x"}})),
              kntsetup::kSzErrorData)
        << name;
    EXPECT_TRUE(fs::is_empty(host("C:\\Outside"))) << name;
  }
  // Where the ".." names, the absolute name and the drive name would have landed without the
  // refusal.
  EXPECT_FALSE(fs::exists(host("C:\\Program Files\\evil.txt")));
  EXPECT_FALSE(fs::exists(host("C:\\abs.txt")));
  EXPECT_FALSE(fs::exists(host("C:\\drive.txt")));
  EXPECT_FALSE(fs::exists(host("C:\\up.txt")));
}

// A name Windows cannot hold (a device with or without an extension, a trailing dot or space) is
// refused as a name that leaves the folder is, before anything is made for it.
TEST_F(Extract7zTest, EntryNamesWindowsCannotHoldAreRefused) {
  // Device names match in any case and with extensions; "y /z.txt" holds a folder name that ends
  // in a space.
  for (const char* name : {"CON", "dir/aux.txt", "Com1.tar.gz", "x.", "y /z.txt"}) {
    EXPECT_EQ(extract(make_7z({{.name = name, .data = "x"}})), kntsetup::kSzErrorData) << name;
    EXPECT_TRUE(listing().empty()) << name;
  }
}

// One folder of Windows holds one of names that differ in case only: a file over a folder of
// another spelling fails as CreateFileW does (5, through the error callback), and files of every
// spelling of a folder go into that one folder.
TEST_F(Extract7zTest, NamesThatDifferInCaseOnlyAreOneName) {
  std::vector<std::pair<std::string, uint32_t>> asked;
  const auto skip = [&asked](const std::string& path, uint32_t code) {
    asked.emplace_back(path, code);
    return 1;  // skip the file
  };
  // "b/x" and "B/y" share folder b. The file "B" then meets that folder and fails through the
  // callback, and answer 1 skips it, so the result is success.
  EXPECT_EQ(extract(make_7z({{.name = "a.txt", .data = "a"},
                             {.name = "b/x", .data = "x"},
                             {.name = "B/y", .data = "y"},
                             {.name = "B", .data = "file"}}),
                    skip),
            kntsetup::kSzOk);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, uint32_t>>{
                       {std::string(kFolder) + "\\B", platform::win32::kAccessDenied}}));
  EXPECT_EQ(listing(), (std::vector<std::string>{"a.txt", "b", "b/x", "b/y"}));

  fs::remove_all(host(kFolder));
  fs::create_directories(host(kFolder));
  const std::string lower = "\xC3\xA9", upper = "\xC3\x89";  // é É
  // There is no callback here, so the file over the folder É aborts. By then, "/Z" has replaced
  // the existing z under its existing spelling.
  ASSERT_EQ(extract(make_7z({{.name = "top.txt", .data = "t"},
                             {.name = lower + "/a", .data = "a"},
                             {.name = upper + "/b", .data = "b"},
                             {.name = upper + "/z", .data = "z"},
                             {.name = lower + "/Z", .data = "Z"},
                             {.name = upper, .data = "file"}})),
            kntsetup::kSzErrorFail);
  EXPECT_EQ(listing(), (std::vector<std::string>{"top.txt", lower, lower + "/a", lower + "/b",
                                                 lower + "/z"}));
  EXPECT_EQ(read_all(in_folder(lower + "/z")), "Z");
}

// A name with a control character is refused before anything is made on the host for it.
TEST_F(Extract7zTest, EntryNamesWithAControlCharacterAreRefusedBeforeTheyAreCreated) {
  for (const char* name : {"line\nfeed.txt", "tab\tdir/f.txt", "bell\x07.txt"}) {
    EXPECT_EQ(extract(make_7z({{.name = name, .data = "x"}})), kntsetup::kSzErrorData) << name;
    EXPECT_TRUE(listing().empty()) << name;
  }
  // The log shows the control character as '?'.
  const std::string debug = read_all(machine_.root() / "debug.log");
  EXPECT_NE(debug.find("the entry \"line?feed.txt\" holds a control character"), std::string::npos)
      << debug;
}

// The longest name the host keeps extracts: its temporary name is no longer than that.
TEST_F(Extract7zTest, ANameOf255BytesExtracts) {
  // 251 'n' plus ".txt" makes 255 bytes.
  const std::string longest = std::string(251, 'n') + ".txt";
  std::string wide;  // 85 three-byte characters: 255 bytes
  for (int i = 0; i < 85; ++i) wide += "\xE5\xAE\x89";
  ASSERT_EQ(extract(make_7z({{.name = longest, .data = "long"}, {.name = "d/" + wide, .data = "cjk"}})),
            kntsetup::kSzOk);
  EXPECT_EQ(read_all(in_folder(longest)), "long");
  EXPECT_EQ(read_all(in_folder("d/" + wide)), "cjk");
  EXPECT_EQ(listing(), (std::vector<std::string>{"d", "d/" + wide, longest}));
}

TEST_F(Extract7zTest, AFileStreamExtractsTheSameWay) {
  const std::string archive = make_7z({{.name = "f/g.txt", .data = "from a file"}});
  std::ofstream(host("C:\\payload.7z"), std::ios::binary) << archive;
  // The Windows path is found on the host without regard to case. Open returns a result that is
  // dereferenced twice to reach the stream.
  auto stream = kntsetup::FileInStream::Open("c:\\PAYLOAD.7z");
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  // Null progress and error callbacks are accepted.
  EXPECT_EQ(kntsetup::Extract7zToFolder(**stream, kFolder, nullptr, nullptr), 0);
  EXPECT_EQ(read_all(in_folder("f/g.txt")), "from a file");
  // A missing file and a missing folder give different codes.
  EXPECT_EQ(kntsetup::FileInStream::Open("C:\\missing.7z").code(), platform::win32::kFileNotFound);
  EXPECT_EQ(kntsetup::FileInStream::Open("C:\\No\\missing.7z").code(),
            platform::win32::kPathNotFound);
}

TEST(MemoryInStreamTest, ReadAndSeekFollowTheStreamContract) {
  const std::string data = "0123456789";
  kntsetup::MemoryInStream stream(data.data(), data.size());
  char buffer[4];
  size_t size = sizeof buffer;
  ASSERT_EQ(stream.Read(buffer, &size), 0);
  EXPECT_EQ(std::string(buffer, size), "0123");
  struct {
    int64_t offset;
    int origin;
    int rc;
    int64_t position;
  } seeks[] = {{2, 1, 0, 6},  {-3, 2, 0, 7}, {1, 0, 0, 1},   {0, 3, 87, 1},
               {-5, 1, 131, 1}, {20, 0, 0, 20}, {0, 2, 0, 10}};
  // Read left the position at 4. Traces: current +2 gives 6; end -3 gives 7; start +1 gives 1.
  // Origin 3 is refused with 87. -5 from current would go below zero, so it is refused with 131;
  // both refusals leave the position at 1. Start +20 gives 20, past the end and allowed. End +0
  // gives 10.
  int64_t expected_position = 4;
  for (const auto& s : seeks) {
    int64_t position = s.offset;
    EXPECT_EQ(stream.Seek(&position, s.origin), s.rc) << s.offset << "/" << s.origin;
    if (s.rc == 0) {
      EXPECT_EQ(position, s.position);
      expected_position = s.position;
    }
  }
  EXPECT_EQ(expected_position, 10);
  size = sizeof buffer;
  ASSERT_EQ(stream.Read(buffer, &size), 0);
  EXPECT_EQ(size, 0u) << "the end reads as 0 bytes";
  // Seeking back to 8 and reading 4 bytes yields the 2 that remain.
  int64_t back = 8;
  ASSERT_EQ(stream.Seek(&back, 0), 0);
  size = sizeof buffer;
  ASSERT_EQ(stream.Read(buffer, &size), 0);
  EXPECT_EQ(std::string(buffer, size), "89");
}

}  // namespace
