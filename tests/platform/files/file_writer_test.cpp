/*
 * Exercises the writer that puts data into a temporary file beside its target and swaps it in only
 * at commit. Dropping the writer without a commit leaves the target as it was and removes the
 * temporary. WriteFolder lists a folder once, matches names without case against that listing, and
 * sweeps temporaries no writer holds. WriteFolders keeps such listings for many folders and makes
 * new folders through them. Every test runs on a ScratchMachine that maps drive paths to host
 * paths. A fault hook can fail or interrupt single operations, and the fixture clears it after
 * each test.
 */
#include "platform/file_writer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/file_ops.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
namespace fw = platform::file_writer;
using platform::Status;
using platform::file_faults::Operation;

// Reads in binary mode so the bytes compare exactly as written, with no line-ending translation.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Views the text's own characters as bytes without copying, so the result is valid only while the
// text it views lives.
std::span<const std::byte> bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

class FileWriterTest : public ::testing::Test {
 protected:
  // Clearing the hook keeps a lambda that captures a test's locals from firing after that test or
  // in the next one.
  ~FileWriterTest() override { platform::file_faults::set_hook(nullptr); }
  // Tests write setup files through host() and read results back through it, while the code under
  // test gets the drive-style paths.
  knt::test::ScratchMachine machine_;
};

TEST_F(FileWriterTest, TheTargetChangesOnlyAtCommit) {
  // The file is made lower-case on the host but created below as "C:\\A.TXT", so the writer has to
  // find the existing name without case.
  std::ofstream(machine_.host("C:\\a.txt")) << "old";
  {
    auto file = fw::ReplacingFile::create("C:\\A.TXT");
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->write(bytes("new content")).ok());
    // Written data stays out of the target until commit, so the target still reads "old" here.
    EXPECT_EQ(read_all(machine_.host("C:\\a.txt")), "old");
    // The attribute takes effect at commit, and the check after the block confirms it.
    file->set_attributes(fw::kAttributeReadOnly);
    ASSERT_TRUE(file->commit().ok());
  }
  EXPECT_EQ(read_all(machine_.host("C:\\a.txt")), "new content");
  EXPECT_EQ(fw::get_attributes("C:\\a.txt").value_or(0), fw::kAttributeReadOnly);
  {
    // This writer is destroyed without a commit, so the target keeps the first commit's content.
    auto dropped = fw::ReplacingFile::create("C:\\a.txt");
    ASSERT_TRUE(dropped.ok());
    ASSERT_TRUE(dropped->write(bytes("never")).ok());
  }
  EXPECT_EQ(read_all(machine_.host("C:\\a.txt")), "new content");
  // Counts a.txt plus any .tmp entry, so a total of 1 means neither writer left a temporary
  // behind.
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(machine_.host("C:\\"))) {
    names += entry.path().filename() == "a.txt" || entry.path().filename().string().ends_with(".tmp");
  }
  EXPECT_EQ(names, 1u) << "no temporary file is left";
}

// A run killed while writing leaves its temporary files; a later run with the same process id
// (every run in its own pid namespace is pid 1) still writes, and leaves them alone.
TEST_F(FileWriterTest, ATemporaryNameNeverMeetsAKilledRunsLeftovers) {
  std::ofstream(machine_.host("C:\\a.txt")) << "old";
  // Plants 1000 files named the way a killed run with this same process id would have left them.
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < 1000; ++n) {
    std::ofstream(machine_.host("C:\\") / (".a.txt." + pid + "." + std::to_string(n) + ".tmp"));
  }
  // Three writers in turn must each commit and replace the target despite the planted names.
  for (const std::string_view text : {"first", "second", "third"}) {
    auto file = fw::ReplacingFile::create("C:\\a.txt");
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->write(bytes(text)).ok());
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(read_all(machine_.host("C:\\a.txt")), text);
  }
  size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(machine_.host("C:\\"))) {
    leftovers += entry.path().filename().string().starts_with(".a.txt." + pid + ".");
  }
  // Exactly the 1000 planted files remain with that prefix, so no commit's temporary is left and
  // none of the planted files was removed.
  EXPECT_EQ(leftovers, 1000u);
}

// On a reinstall the next writer in the folder removes the temporary files of a killed run (no
// writer holds them); a temporary file another writer is still filling stays, however old.
TEST_F(FileWriterTest, OpeningAFolderRemovesTemporaryFilesNoWriterHolds) {
  fs::create_directories(machine_.host("C:\\Out"));
  std::ofstream(machine_.host("C:\\Out\\a.txt")) << "old";
  std::ofstream(machine_.host("C:\\Out\\b.txt")) << "old";
  // Ages the planted files by an hour so age cannot be what spares any of them from the sweep.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The first two names have the shapes the sweep treats as its own and removes, and ".notes.tmp"
  // does not.
  const fs::path killed = machine_.host("C:\\Out\\.a.txt.00ff00ff00ff00ff.tmp");
  const fs::path long_name = machine_.host("C:\\Out\\.~0123456789abcdef.tmp");
  const fs::path foreign = machine_.host("C:\\Out\\.notes.tmp");
  for (const fs::path& file : {killed, long_name, foreign}) {
    std::ofstream(file) << "partial";
    fs::last_write_time(file, an_hour_ago);
  }
  // This writer's temporary is open while the folder is swept, and the loop below finds it by the
  // ".b.txt." prefix.
  auto writing = fw::ReplacingFile::create("C:\\Out\\b.txt");
  ASSERT_TRUE(writing.ok()) << writing.error().message;
  fs::path in_progress;
  for (const auto& entry : fs::directory_iterator(machine_.host("C:\\Out"))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".b.txt.")) in_progress = entry.path();
  }
  ASSERT_FALSE(in_progress.empty());
  // Ages the held temporary as well, so only the writer's hold keeps it from the sweep.
  fs::last_write_time(in_progress, an_hour_ago);

  // Opening the folder runs the sweep that the next four checks observe.
  ASSERT_TRUE(fw::WriteFolder::open("C:\\Out").ok());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(long_name));
  EXPECT_TRUE(fs::exists(foreign)) << "a name the writer never gives is not its own";
  EXPECT_TRUE(fs::exists(in_progress));
  // The writer still owns its temporary after the sweep, so write and commit succeed.
  ASSERT_TRUE(writing->write(bytes("new")).ok());
  ASSERT_TRUE(writing->commit().ok());
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\b.txt")), "new");
}

// A writer stopped between making its temporary file and locking it may find that file swept
// by another writer of the folder meanwhile (an unlocked temporary counts as left over after a
// few seconds): it makes another one instead of writing into the one removed.
TEST_F(FileWriterTest, ATemporarySweptBeforeItsLockIsMadeAgain) {
  const fs::path folder = machine_.host("C:\\Out");
  fs::create_directories(folder);
  std::ofstream(folder / "a.txt") << "old";
  // swept makes the hook act only on the first Lock of a.txt; later calls pass through.
  bool swept = false;
  // Returning 0 lets each operation go ahead, but on that first Lock the hook first deletes every
  // .tmp in the folder, including the writer's new temporary.
  platform::file_faults::set_hook([&](Operation op, std::string_view path) -> uint32_t {
    if (op != Operation::Lock || path != "C:\\Out\\a.txt" || swept) return 0;
    swept = true;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().ends_with(".tmp")) fs::remove(entry.path());
    }
    return 0;
  });
  auto file = fw::ReplacingFile::create("C:\\Out\\a.txt");
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(file->write(bytes("new")).ok());
  // Commit succeeds only if the writer noticed the lost temporary and made another, so the check
  // on swept confirms the sweep really happened.
  const Status committed = file->commit();
  ASSERT_TRUE(committed.ok()) << committed.error().message;
  EXPECT_TRUE(swept);
  EXPECT_EQ(read_all(folder / "a.txt"), "new");
}

TEST_F(FileWriterTest, CreateFailsAsCreateFileWould) {
  fs::create_directories(machine_.host("C:\\Folder"));
  // A folder as target gives access denied, and a missing parent folder gives path not found.
  EXPECT_EQ(fw::ReplacingFile::create("C:\\Folder").code(), platform::win32::kAccessDenied);
  EXPECT_EQ(fw::ReplacingFile::create("C:\\Missing\\x.txt").code(), platform::win32::kPathNotFound);
  // The hook fails Create for one path only, with 32; create hands that code back unchanged and
  // other names still succeed.
  platform::file_faults::set_hook([](Operation op, std::string_view path) -> uint32_t {
    return op == Operation::Create && path == "C:\\Folder\\locked.dll" ? 32 : 0;
  });
  EXPECT_EQ(fw::ReplacingFile::create("C:\\Folder\\locked.dll").code(), 32u);
  EXPECT_TRUE(fw::ReplacingFile::create("C:\\Folder\\free.dll").ok());
}

TEST_F(FileWriterTest, AWriteFolderMatchesNamesWithoutCase) {
  fs::create_directories(machine_.host("C:\\Out"));
  std::ofstream(machine_.host("C:\\Out\\Setup.EXE")) << "old";
  std::ofstream(machine_.host("C:\\Out\\Ünïcode.txt")) << "old";
  // The folder is opened in a spelling different from the host's. Lookups return a name's spelling
  // on disk, or the name as given when the listing lacks it.
  auto folder = fw::WriteFolder::open("c:\\out");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->spelling_of("setup.exe"), "Setup.EXE");
  EXPECT_EQ(folder->spelling_of("üNÏCODE.TXT"), "Ünïcode.txt");
  EXPECT_EQ(folder->spelling_of("new.txt"), "new.txt");
  auto file = fw::ReplacingFile::create(*folder, "SETUP.exe");
  ASSERT_TRUE(file.ok());
  // The target joins the folder spelling as passed to open with the file's spelling on disk.
  EXPECT_EQ(file->target(), "c:\\out\\Setup.EXE");
  ASSERT_TRUE(file->write(bytes("new")).ok() && file->commit().ok());
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\Setup.EXE")), "new");
  auto fresh = fw::ReplacingFile::create(*folder, "Fresh.txt");
  ASSERT_TRUE(fresh.ok());
  // Creating an unlisted name adds it to the listing, so a later lookup in any case returns the
  // spelling it was created with.
  EXPECT_EQ(folder->spelling_of("FRESH.TXT"), "Fresh.txt") << "created names are remembered";
  // Opening a missing folder gives path not found, and opening a file gives the directory code.
  EXPECT_EQ(fw::WriteFolder::open("C:\\Nowhere").code(), platform::win32::kPathNotFound);
  EXPECT_EQ(fw::WriteFolder::open("C:\\Out\\Setup.EXE").code(), platform::win32::kDirectory);
}

// A name the opened folder does not hold is created under that name: dropped before commit it is
// removed again, committed it keeps its data, time and attributes. A file made under the name
// since the folder was listed is replaced as any other, untouched until commit.
TEST_F(FileWriterTest, ANewNameOfAnOpenedFolderIsRemovedUnlessCommitted) {
  fs::create_directories(machine_.host("C:\\Out"));
  auto folder = fw::WriteFolder::open("C:\\Out");
  ASSERT_TRUE(folder.ok());
  {
    auto dropped = fw::ReplacingFile::create(*folder, "Dropped.bin");
    ASSERT_TRUE(dropped.ok()) << dropped.error().message;
    ASSERT_TRUE(dropped->write(bytes("half")).ok());
  }
  // The file made for the unlisted name is removed when the writer is dropped, so the folder is
  // empty again.
  EXPECT_TRUE(fs::is_empty(machine_.host("C:\\Out"))) << "nothing is left under the name";
  // A fixed time point that commit must carry onto the file; it is compared below through
  // file_clock::from_sys.
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1600000000));
  {
    auto fresh = fw::ReplacingFile::create(*folder, "Fresh.txt");
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;
    ASSERT_TRUE(fresh->write(bytes("fresh")).ok());
    fresh->set_last_write_time(time);
    fresh->set_attributes(fw::kAttributeReadOnly);
    ASSERT_TRUE(fresh->commit().ok());
  }
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\Fresh.txt")), "fresh");
  EXPECT_EQ(fw::get_attributes("C:\\Out\\Fresh.txt").value_or(0), fw::kAttributeReadOnly);
  EXPECT_EQ(fs::last_write_time(machine_.host("C:\\Out\\Fresh.txt")).time_since_epoch(),
            std::chrono::file_clock::from_sys(time).time_since_epoch());
  // late.txt appears on the host after the listing, yet create still treats it as existing and
  // leaves its content alone until commit.
  std::ofstream(machine_.host("C:\\Out\\late.txt")) << "made after the listing";
  {
    auto late = fw::ReplacingFile::create(*folder, "late.txt");
    ASSERT_TRUE(late.ok()) << late.error().message;
    ASSERT_TRUE(late->write(bytes("replaced")).ok());
    EXPECT_EQ(read_all(machine_.host("C:\\Out\\late.txt")), "made after the listing");
    ASSERT_TRUE(late->commit().ok());
  }
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\late.txt")), "replaced");
  fs::create_directories(machine_.host("C:\\Out\\Made"));
  // A folder that appears after the listing is refused with access denied rather than replaced.
  EXPECT_EQ(fw::ReplacingFile::create(*folder, "Made").code(), platform::win32::kAccessDenied)
      << "a folder made after the listing is not replaced";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(machine_.host("C:\\Out"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Dropped.bin is gone, while the folder made after the listing stays.
  EXPECT_EQ(names, (std::vector<std::string>{"Fresh.txt", "Made", "late.txt"}));
}

// Creates, writes and commits in turn, returning the first failure. On failure the writer is
// dropped uncommitted, so no data reaches the target.
Status write_file(fw::WriteFolders& folders, const std::string& path, std::string_view data) {
  auto file = folders.create(path);
  if (!file) return file.error();
  if (Status wrote = file->write(bytes(data)); !wrote) return wrote;
  return file->commit();
}

// One folder of Windows holds one of names that differ in case only, whatever their letters: a
// folder made through the writes is known to the folder above it even when that was listed
// before, and every spelling of a folder reaches the same names.
TEST_F(FileWriterTest, WriteFoldersKeepOneNameForEveryCase) {
  const struct {
    const char* lower;
    const char* upper;
  } pairs[] = {{"b", "B"}, {"\xC3\xA9", "\xC3\x89"}, {"\xD1\x84", "\xD0\xA4"}};  // é É, ф Ф
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.lower);
    // Each pair starts from an empty C:\Out, so results of one pair cannot leak into the next.
    fs::remove_all(machine_.host("C:\\Out"));
    fs::create_directories(machine_.host("C:\\Out"));
    const std::string lower = std::string("C:\\Out\\") + pair.lower;
    const std::string upper = std::string("C:\\Out\\") + pair.upper;
    fw::WriteFolders folders;
    ASSERT_TRUE(write_file(folders, "C:\\Out\\a.txt", "a").ok());  // C:\Out is listed now
    ASSERT_TRUE(folders.make_folders(lower).ok());
    ASSERT_TRUE(write_file(folders, lower + "\\x", "x").ok());
    // The folder already exists in the other case, so this call succeeds and writes through either
    // spelling land in one folder.
    ASSERT_TRUE(folders.make_folders(upper).ok());
    ASSERT_TRUE(write_file(folders, upper + "\\y", "y").ok());
    ASSERT_TRUE(write_file(folders, upper + "\\z", "z").ok());
    // "Z" written through the lower spelling replaces the "z" written through the upper one,
    // keeping the name z.
    ASSERT_TRUE(write_file(folders, lower + "\\Z", "Z").ok());
    // Creating a file at the folder's name is refused with access denied.
    EXPECT_EQ(folders.create(upper).code(), platform::win32::kAccessDenied) << "a file over the folder";
    // The host shows one folder, spelled as it was first made, holding x, y and z, with z now
    // reading "Z".
    EXPECT_EQ(knt::test::host_names(machine_.host("C:\\Out")), (std::vector<std::string>{"a.txt", pair.lower}));
    EXPECT_EQ(knt::test::host_names(machine_.host(lower)), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(read_all(machine_.host(lower + "\\z")), "Z");
  }
}

// A folder over a file fails as CreateDirectoryW does: 183 for the file's own name, 3 below it.
TEST_F(FileWriterTest, WriteFoldersRefuseAFolderOverAFile) {
  fs::create_directories(machine_.host("C:\\Out"));
  fw::WriteFolders folders;
  ASSERT_TRUE(write_file(folders, "C:\\Out\\F", "file").ok());
  // F is a file, so a folder under any case of its name gives already exists, and one below it
  // gives path not found.
  EXPECT_EQ(folders.make_folders("C:\\Out\\f").code(), platform::win32::kAlreadyExists);
  EXPECT_EQ(folders.make_folders("C:\\Out\\f\\g").code(), platform::win32::kPathNotFound);
  EXPECT_EQ(folders.make_folder("C:\\Out\\f").code(), platform::win32::kAlreadyExists);
  // Writing to "f" replaces the file F and keeps the spelling F.
  ASSERT_TRUE(write_file(folders, "C:\\Out\\f", "replaced").ok()) << "still a file to replace";
  EXPECT_EQ(knt::test::host_names(machine_.host("C:\\Out")), std::vector<std::string>{"F"});
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\F")), "replaced");
  ASSERT_TRUE(folders.make_folder("C:\\Out\\D").ok());
  // The folder D blocks both a folder and a file named d, with already exists and access denied.
  EXPECT_EQ(folders.make_folder("C:\\Out\\d").code(), platform::win32::kAlreadyExists);
  EXPECT_EQ(folders.create("C:\\Out\\d").code(), platform::win32::kAccessDenied);
}

// Letters pair as Windows upper-cases them one by one: the Kelvin sign is not K.
TEST_F(FileWriterTest, AWriteFolderPairsLettersAsWindowsDoes) {
  fs::create_directories(machine_.host("C:\\Out"));
  std::ofstream(machine_.host("C:\\Out\\k.txt")) << "k";
  std::ofstream(machine_.host("C:\\Out\\\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB")) << "old";  // Файл
  auto folder = fw::WriteFolder::open("C:\\Out");
  ASSERT_TRUE(folder.ok());
  // A query in another case finds the existing name, per the pairing noted in the comment above.
  EXPECT_EQ(folder->spelling_of("\xD1\x84\xD0\x90\xD0\x99\xD0\x9B"), "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");
  EXPECT_EQ(folder->spelling_of("K.TXT"), "k.txt");
  // This name is not paired with k.txt, so it comes back as given, and the write creates a third
  // file while k.txt keeps "k".
  EXPECT_EQ(folder->spelling_of("\xE2\x84\xAA.txt"), "\xE2\x84\xAA.txt");
  auto kelvin = fw::ReplacingFile::create(*folder, "\xE2\x84\xAA.txt");
  ASSERT_TRUE(kelvin.ok());
  ASSERT_TRUE(kelvin->write(bytes("kelvin")).ok() && kelvin->commit().ok());
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\k.txt")), "k");
  EXPECT_EQ(knt::test::host_names(machine_.host("C:\\Out")),
            (std::vector<std::string>{"k.txt", "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", "\xE2\x84\xAA.txt"}));
}

// A file a process holds open without delete sharing cannot be replaced (32), whether it is named
// by its path or found in an opened folder under another spelling; once closed it can.
TEST_F(FileWriterTest, AFileHeldOpenWithoutDeleteSharingIsInUse) {
  fs::create_directories(machine_.host("C:\\\\Out"));
  std::ofstream(machine_.host("C:\\\\Out\\\\App.dll")) << "old";
  auto folder = fw::WriteFolder::open("C:\\\\Out");
  ASSERT_TRUE(folder.ok());
  {
    // The file is held with read sharing only. While it is held, both replace paths fail and
    // another name still works; the handle closes at the end of the block.
    auto held = platform::open_file(
        "C:\\Out\\App.dll", {.access = platform::kAccessRead, .share = platform::kShareRead});
    ASSERT_TRUE(held.ok()) << held.error().message;
    EXPECT_EQ(fw::ReplacingFile::create(*folder, "app.DLL").code(),
              platform::win32::kSharingViolation);
    EXPECT_EQ(fw::ReplacingFile::create("C:\\Out\\APP.dll").code(),
              platform::win32::kSharingViolation);
    EXPECT_TRUE(fw::ReplacingFile::create(*folder, "Other.dll").ok());
  }
  auto file = fw::ReplacingFile::create(*folder, "app.DLL");
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_TRUE(file->write(bytes("new")).ok() && file->commit().ok());
  EXPECT_EQ(read_all(machine_.host("C:\\Out\\App.dll")), "new");
}

TEST_F(FileWriterTest, FoldersAndAttributes) {
  EXPECT_TRUE(fw::create_directory("C:\\New").ok());
  // Another case of an existing folder gives already exists, and a missing parent gives path not
  // found.
  EXPECT_EQ(fw::create_directory("C:\\new").code(), platform::win32::kAlreadyExists);
  EXPECT_EQ(fw::create_directory("C:\\A\\B").code(), platform::win32::kPathNotFound);
  EXPECT_EQ(fw::get_attributes("C:\\New").value_or(0), fw::kAttributeDirectory);
  std::ofstream(machine_.host("C:\\f.txt")) << "x";
  EXPECT_EQ(fw::get_attributes("C:\\f.txt").value_or(0), fw::kAttributeNormal);
  // Read-only and hidden are both asked for, but the attributes read back show read-only alone.
  ASSERT_TRUE(fw::set_attributes("C:\\f.txt", fw::kAttributeReadOnly | fw::kAttributeHidden).ok());
  EXPECT_EQ(fw::get_attributes("C:\\f.txt").value_or(0), fw::kAttributeReadOnly)
      << "only the read-only bit is kept";
  ASSERT_TRUE(fw::set_attributes("C:\\f.txt", fw::kAttributeNormal).ok());
  EXPECT_EQ(fw::get_attributes("C:\\f.txt").value_or(0), fw::kAttributeNormal);
  // A missing file gives file not found rather than a default attribute value.
  EXPECT_EQ(fw::get_attributes("C:\\none.txt").code(), platform::win32::kFileNotFound);
}

// A name Windows cannot hold is refused by every file function with 123, as Win32 refuses it,
// and nothing is made; the dots and spaces that end a name are dropped, as Win32 drops them.
TEST_F(FileWriterTest, NamesWindowsCannotHoldAreRefusedAndNothingIsMade) {
  std::ofstream(machine_.host("C:\\f.txt")) << "x";
  const auto names_on_c = [this] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(machine_.host("C:\\"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = names_on_c();
  for (const std::string bad : {"C:\\Bad<Name>|x", "C:\\CON", "C:\\Folder\\NUL", "C:\\nul .txt",
                                "C:\\Folder\\aux.log", "C:\\a?b", "C:\\Lpt9\\x"}) {
    EXPECT_EQ(fw::create_directory(bad).code(), platform::win32::kInvalidName) << bad;
    EXPECT_EQ(fw::ReplacingFile::create(bad).code(), platform::win32::kInvalidName) << bad;
    EXPECT_EQ(platform::create_new_file(bad).code(), platform::win32::kInvalidName) << bad;
    EXPECT_EQ(platform::file_ops::move_file("C:\\f.txt", bad).code(), platform::win32::kInvalidName)
        << bad;
    EXPECT_EQ(platform::file_ops::copy_file("C:\\f.txt", bad, false).code(),
              platform::win32::kInvalidName)
        << bad;
    EXPECT_EQ(platform::file_ops::create_directories(bad).code(), platform::win32::kInvalidName)
        << bad;
  }
  EXPECT_EQ(names_on_c(), before) << "nothing of a refused name is made";

  // Trailing dots are dropped, so "Dots..." makes the folder Dots.
  ASSERT_TRUE(fw::create_directory("C:\\Dots...").ok());
  EXPECT_TRUE(fs::is_directory(machine_.host("C:\\") / "Dots"));
  // "dots . " names the same folder once its trailing dots and spaces are dropped, so it already
  // exists.
  EXPECT_EQ(fw::create_directory("C:\\dots . ").code(), platform::win32::kAlreadyExists);
  // Both the folder part and the file name lose their trailing dots and spaces, so the file lands
  // at Dots/g.txt.
  ASSERT_TRUE(platform::file_ops::move_file("C:\\f.txt", "C:\\Dots. \\g.txt..").ok());
  EXPECT_EQ(read_all(machine_.host("C:\\") / "Dots" / "g.txt"), "x");
}

}  // namespace
