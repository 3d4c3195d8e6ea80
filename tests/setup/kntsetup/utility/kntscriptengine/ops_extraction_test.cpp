// Lua_UnCompress7z: the payload resource (stored with its first two bytes exchanged) or a .7z
// file unpacked into a folder, with the script's progress and error callbacks, run as Lua chunks
// against a scratch machine. Locked files are made with the file layer's fault hook.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../base/sz_fixture.h"
#include "ops_test_fixture.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/resources.h"

namespace kntsetup::test {
namespace {

namespace fs = std::filesystem;
using knt::test::make_7z;
using platform::file_faults::Operation;

// Destination of every extraction; SetUp creates it, and in_folder reads paths relative to it.
constexpr const char* kFolder = "C:\\Program Files (x86)\\Corvanta";

// The archive as the installer carries it: its first two bytes exchanged.
std::string stored_form(std::string archive) {
  // Exchanges the first two bytes of a copy, so the argument is left as it was; the archive needs
  // at least two bytes. For example, a payload beginning "7z" is stored beginning "z7".
  std::swap(archive[0], archive[1]);
  return archive;
}

class ExtractionOperationTest : public OperationTest {
 protected:
  // The destination folder has to exist beforehand, because a missing folder makes the call return
  // false and creates nothing.
  void SetUp() override {
    OperationTest::SetUp();
    fs::create_directories(machine_.host(kFolder));
    // Corvanta.exe comes before locked.dll in the archive, so the lock cases can check that files
    // written before the failing one stay in place.
    archive_ = make_7z({{.name = "bin", .folder = true},
                        {.name = "bin/Corvanta.exe", .data = "program"},
                        {.name = "bin/locked.dll", .data = "library"},
                        {.name = "readme.txt", .data = "read me"}});
    // The same stored payload is registered by name and by the id 101. An entry of type LUA has
    // the same name, so the lookup has to use the _7Z type and not just the name.
    platform::resources::set_table_for_testing({{"_7Z", "APP.7Z", stored_form(archive_)},
                                                {"_7Z", "#101", stored_form(archive_)},
                                                {"LUA", "APP.7Z", "not a payload"}});
  }
  // Clears the fault hook and the resource table before the base teardown, so a lock or a replaced
  // table does not carry over into the next test.
  void TearDown() override {
    platform::file_faults::set_hook({});
    platform::resources::restore_program_table();
    OperationTest::TearDown();
  }

  // Returns "(missing)" when the file cannot be opened, so an absent file can be told apart from
  // an empty one.
  std::string in_folder(const std::string& relative) {
    std::ifstream in(machine_.host(std::string(kFolder) + "\\" + relative), std::ios::binary);
    if (!in) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Fails the creation of files named locked.dll with a sharing violation, `times` times
  // (negative: always).
  void lock_dll(int times) {
    // The count is shared, so every copy of the hook sees the same number. Zero lets each creation
    // through, a positive count goes down once per failure, and a negative count never reaches
    // zero. With times = 1, the first creation fails and the count drops to 0, so the retry
    // succeeds.
    auto left = std::make_shared<int>(times);
    platform::file_faults::set_hook([left](Operation op, std::string_view path) -> uint32_t {
      if (op != Operation::Create || !path.ends_with("locked.dll") || *left == 0) return 0;
      if (*left > 0) --*left;
      // A nonzero return makes the creation fail with that code. onError receives it as 32, which
      // the lock test checks.
      return platform::win32::kSharingViolation;
    });
  }

  // Kept in normal byte order. The resource table gets stored_form of it, and the disk-file test
  // writes it unchanged.
  std::string archive_;
};

// The folder as a Lua literal, and the script's error callback that records its calls in
// `asked` and answers `answer`.
std::string folder_literal() { return lua_quote(kFolder); }
// The answer is pasted into the Lua source as it is, so "" becomes a bare return that yields nil.
// The global `asked` is reset each time the chunk runs and can still be read by a later Run in the
// same test.
std::string on_error(const std::string& answer) {
  return "asked = {} function onError(path, code) asked[#asked + 1] = path .. '|' .. code "
         "return " + answer + " end ";
}

TEST_F(ExtractionOperationTest, TheInstallScriptsCallUnpacksThePayload) {
  EXPECT_EQ(Run(on_error("0") + "return Lua_UnCompress7z('App.7z', " + folder_literal() +
                ", false, nil, onError)"),
            "true");
  EXPECT_EQ(in_folder("bin\\Corvanta.exe"), "program");
  EXPECT_EQ(in_folder("bin\\locked.dll"), "library");
  EXPECT_EQ(in_folder("readme.txt"), "read me");
  // `asked` is still there from the previous chunk, so a count of zero means onError was never
  // called.
  EXPECT_EQ(Run("return #asked"), "0");
  const std::string debug = machine_file("debug.log");
  EXPECT_NE(debug.find(std::string("UnCompress App.7z to ") + kFolder + " ."), std::string::npos);
  EXPECT_NE(debug.find("UnCompress successful."), std::string::npos);
  // The program's own bytes are never changed, so a second extraction reads the same archive.
  auto stored = platform::resources::find("_7Z", "APP.7Z");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(std::string(stored->begin(), stored->end()), stored_form(archive_));
}

TEST_F(ExtractionOperationTest, ASecondExtractionInOneRunWorksToo) {
  const std::string call = "return Lua_UnCompress7z('APP.7Z', " + folder_literal() + ")";
  EXPECT_EQ(Run(call), "true");
  // Removing bin means the second call has to write the files again, and Corvanta.exe's content
  // confirms that it did.
  fs::remove_all(machine_.host(std::string(kFolder) + "\\bin"));
  EXPECT_EQ(Run(call), "true");
  EXPECT_EQ(in_folder("bin\\Corvanta.exe"), "program");
}

struct CallbackCase {
  const char* arguments;  // after source and folder
  const char* progress;   // the paths progress saw, joined with ';'
};

// Progress is the fourth argument and onError the fifth. A fifth argument that is not a function
// turns off progress as well, and a nil third argument counts as false, which selects resource
// mode.
TEST_F(ExtractionOperationTest, ProgressIsTakenByTheArgumentCount) {
  const std::string folder = kFolder;
  const std::string all = folder + "\\bin\\Corvanta.exe;" + folder + "\\bin\\locked.dll;" +
                          folder + "\\readme.txt";
  // The c_str pointers stay valid because `all` lives until the end of the test.
  for (const CallbackCase& c : {
           CallbackCase{"false, onProgress", all.c_str()},
           CallbackCase{"false, onProgress, onError", all.c_str()},
           CallbackCase{"false, onProgress, nil", ""},  // a fifth that is no function: none
           CallbackCase{"false, nil, onError", ""},
           CallbackCase{"nil, onProgress", all.c_str()},
       }) {
    // `seen` is reset in every chunk, so each case reports only its own progress calls.
    const std::string code = on_error("0") +
                             "seen = {} function onProgress(path) seen[#seen + 1] = path end "
                             "local ok = Lua_UnCompress7z('App.7z', " +
                             folder_literal() + ", " + c.arguments +
                             ") return tostring(ok) .. ':' .. table.concat(seen, ';')";
    EXPECT_EQ(Run(code), std::string("true:") + c.progress) << c.arguments;
  }
}

// One scenario of a locked.dll creation and the answer onError gives.
struct LockCase {
  const char* what;
  int failures;        // creations of locked.dll that fail (negative: every one)
  const char* answer;  // what onError returns
  const char* result;
  const char* dll;     // locked.dll afterwards
  const char* asked;   // how often onError was asked
};

TEST_F(ExtractionOperationTest, ALockedFileIsLeftToTheErrorCallback) {
  const std::string dll_path = std::string(kFolder) + "\\bin\\locked.dll";
  for (const LockCase& c : {
           // One failure followed by retry: the second creation goes through, so the dll gets
           // written and onError is asked once.
           LockCase{"retry after the file was moved away", 1, "0", "true", "library", "1"},
           LockCase{"retry while it stays locked", -1, "0", "false", "(missing)", "1"},
           LockCase{"no answer counts as retry", 1, "", "true", "library", "1"},
           LockCase{"skip", -1, "1", "true", "(missing)", "1"},
           LockCase{"abort", -1, "2", "false", "(missing)", "1"},
           LockCase{"any other answer aborts", -1, "-1", "false", "(missing)", "1"},
       }) {
    // Each case starts from an empty folder. Only the extracted entries are removed, so kFolder
    // itself still exists.
    fs::remove_all(machine_.host(std::string(kFolder) + "\\bin"));
    fs::remove(machine_.host(std::string(kFolder) + "\\readme.txt"));
    // Installs a new hook, replacing the one from the previous case.
    lock_dll(c.failures);
    EXPECT_EQ(Run(on_error(c.answer) + "return Lua_UnCompress7z('App.7z', " + folder_literal() +
                  ", false, nil, onError)"),
              c.result)
        << c.what;
    EXPECT_EQ(in_folder("bin\\locked.dll"), c.dll) << c.what;
    EXPECT_EQ(in_folder("bin\\Corvanta.exe"), "program") << c.what << ": written before it";
    EXPECT_EQ(Run("return #asked"), c.asked) << c.what;
    // Each record is "destination path|code", and the full path of the locked file is reported
    // with code 32.
    EXPECT_EQ(Run("return asked[1]"), dll_path + "|32") << c.what;
  }
  // Without an error callback the lock is not offered for retry, and the call returns false.
  lock_dll(-1);
  EXPECT_EQ(Run("return Lua_UnCompress7z('App.7z', " + folder_literal() + ")"), "false")
      << "without a callback the first failure stops the extraction";
}

// When the third argument is true, the source is a file path, %VAR% references in it are expanded,
// and the file is read in normal byte order.
TEST_F(ExtractionOperationTest, ADotSevenZipFileIsReadWhenTheThirdArgumentIsTrue) {
  write_file("C:\\Payload\\app.7z", archive_);  // a file on disk is in normal order
  ::setenv("KNT_PAYLOAD_DIR", "C:\\Payload", 1);
  // The C++ "\\\\" becomes "\\" in the Lua source, which Lua reads as a single backslash.
  EXPECT_EQ(Run("return Lua_UnCompress7z('%KNT_PAYLOAD_DIR%\\\\app.7z', " + folder_literal() +
                ", true)"),
            "true");
  ::unsetenv("KNT_PAYLOAD_DIR");
  EXPECT_EQ(in_folder("readme.txt"), "read me");
  EXPECT_EQ(Run("return Lua_UnCompress7z('C:\\\\Payload\\\\missing.7z', " + folder_literal() +
                ", true)"),
            "false");
  // 1 is not true: resource mode, and there is no resource of that name.
  EXPECT_EQ(Run("return Lua_UnCompress7z('C:\\\\Payload\\\\app.7z', " + folder_literal() + ", 1)"),
            "false");
  EXPECT_NE(machine_file("debug.log").find("Fun:Lua_UnCompress7z ,LoadResource failed!"),
            std::string::npos);
}

// The number 101, the string '101' and a lower-case name all resolve. Id 102 and an unknown name
// return false.
TEST_F(ExtractionOperationTest, ResourcesAreFoundByIdOrName) {
  for (const char* source : {"101", "'101'", "'app.7z'"}) {
    fs::remove(machine_.host(std::string(kFolder) + "\\readme.txt"));
    EXPECT_EQ(Run(std::string("return Lua_UnCompress7z(") + source + ", " + folder_literal() + ")"),
              "true")
        << source;
    EXPECT_EQ(in_folder("readme.txt"), "read me") << source;
  }
  EXPECT_EQ(Run("return Lua_UnCompress7z(102, " + folder_literal() + ")"), "false");
  EXPECT_EQ(Run("return Lua_UnCompress7z('Other.7z', " + folder_literal() + ")"), "false");
}

TEST_F(ExtractionOperationTest, FailuresAreFalseAndWriteNothing) {
  EXPECT_EQ(Run("return Lua_UnCompress7z('App.7z', 'C:\\\\No\\\\Such\\\\Folder')"), "false");
  EXPECT_NE(machine_file("debug.log").find("Fun:Lua_UnCompress7z, Description:C:\\No\\Such\\Folder "
                                           "it's not exists!"),
            std::string::npos);
  // The missing destination is not created, not even its first level.
  EXPECT_FALSE(fs::exists(machine_.host("C:\\No")));
  // Fewer than two or more than five arguments returns false before anything is written.
  EXPECT_EQ(Run("return Lua_UnCompress7z('App.7z')"), "false") << "one argument";
  EXPECT_EQ(Run("return Lua_UnCompress7z('App.7z', " + folder_literal() + ", false, nil, nil, 6)"),
            "false")
      << "six arguments";
  EXPECT_EQ(in_folder("readme.txt"), "(missing)");

  // Replaces the table with a payload that is not an archive; TearDown puts the program's table
  // back.
  platform::resources::set_table_for_testing({{"_7Z", "APP.7Z", stored_form("not a 7z archive")}});
  EXPECT_EQ(Run("return Lua_UnCompress7z('App.7z', " + folder_literal() + ")"), "false");
  EXPECT_NE(machine_file("debug.log").find("Description: UnCompress failed.!"), std::string::npos);
}

// select('#') counts the values returned, so "1" means only the result is left on the stack. An
// unchanged registry count shows that the references to the callbacks were released.
TEST_F(ExtractionOperationTest, TheStackHoldsOnlyTheResult) {
  EXPECT_EQ(Run(on_error("0") + "return select('#', Lua_UnCompress7z('App.7z', " + folder_literal() +
                ", false, function() end, onError))"),
            "1");
  EXPECT_EQ(Run(on_error("0") + "local n = 0 for k, v in pairs(debug.getregistry()) do n = n + 1 end "
                "Lua_UnCompress7z('App.7z', " + folder_literal() + ", false, function() end, onError) "
                "local m = 0 for k, v in pairs(debug.getregistry()) do m = m + 1 end "
                "return m - n"),
            "0")
      << "the callback references are released";
}

}  // namespace
}  // namespace kntsetup::test
