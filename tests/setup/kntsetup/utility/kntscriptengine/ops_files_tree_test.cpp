// The recursive deletes, run as Lua chunks against a scratch machine.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>

#include "platform/current_directory.h"
#include "platform/file.h"
#include "platform/file_writer.h"
#include "script_test.h"

namespace kntsetup::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Binary mode keeps the log's bytes as written, so the substring checks match the exact text the
// engine logged.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test starts from the same tree: two files directly in C:\App (one of them read-only), one
// in sub and one in sub\deeper. This lets every delete be checked at three depths.
class TreeOps : public ScriptTest {
 protected:
  void SetUp() override {
    write("C:\\App\\a.txt");
    write("C:\\App\\sub\\b.txt");
    write("C:\\App\\sub\\deeper\\c.txt");
    write("C:\\App\\readonly.txt");
    // The attribute is set through the platform layer, so the scripts see it as a Windows
    // attribute. The locked-file test expects this file to go with C:\App, so the attribute does
    // not stop a recursive delete.
    ASSERT_TRUE(platform::file_writer::set_attributes("C:\\App\\readonly.txt",
                                                      platform::file_writer::kAttributeReadOnly)
                    .ok());
  }
  void TearDown() override {
    // enter() records the host working directory before switching. Putting it back here keeps
    // later tests from running inside a folder this test may have deleted.
    if (saved_directory_) fs::current_path(*saved_directory_);
  }
  void write(const std::string& windows_path, const std::string& content = "data") {
    const fs::path host = machine_.host(windows_path);
    // Parent folders are created first, so one call can place a file at any depth.
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  bool exists(const std::string& windows_path) {
    std::error_code ec;
    // symlink_status looks at a link itself rather than its target, so a link counts as present
    // even when dangling. With the error_code overload, a missing path yields not_found and false
    // instead of throwing.
    return fs::exists(fs::symlink_status(machine_.host(windows_path), ec));
  }
  std::string debug_log() { return read_file(machine_.root() / "debug.log"); }
  void enter(const std::string& windows_path) {
    saved_directory_ = fs::current_path();
    ASSERT_TRUE(platform::set_current_directory(windows_path).ok());
  }

  // Empty unless enter() ran, which tells TearDown whether there is anything to restore.
  std::optional<fs::path> saved_directory_;
};

TEST_F(TreeOps, AFolderGoesWithEverythingInItAndTheOperationGivesNoValue) {
  // select('#', ...) counts the values the call returned, so "0" means the operation returns
  // nothing at all, not even nil.
  EXPECT_EQ(Run(R"(return select('#', Lua_DelFileRecursive([[C:\App]])))"), "0");
  EXPECT_FALSE(exists("C:\\App"));
  const std::string log = debug_log();
  EXPECT_THAT(log, HasSubstr("Lua_DelFileRecursive"));
  EXPECT_THAT(log, HasSubstr("PathIsDirectoryW"));
  // The deepest folder must appear in the log, showing the descent reaches sub\deeper.
  EXPECT_THAT(log, HasSubstr("KNTScriptEngine::DeleteDirectories C:\\App\\sub\\deeper"));
}

TEST_F(TreeOps, FilesMissingPathsAndExtraArguments) {
  // The cases run in order against one tree: a.txt is deleted as a plain file, missing paths count
  // as done with or without a callback, and %SystemDrive% is expanded before sub is removed.
  const ScriptCase cases[] = {
      {R"(return select('#', Lua_DelFileRecursive([[C:\App\a.txt]])))", "0"},
      {R"(return Lua_DelFileRecursive([[C:\Missing]]))", "true"},
      {R"(return Lua_DelFileRecursiveEx([[C:\Missing]], function() end))", "true"},
      // The install script passes a flag and a function; both are ignored.
      {R"(return select('#', Lua_DelFileRecursive([[%SystemDrive%\App\sub]], true, function() end)))",
       "0"},
  };
  // Streaming the case prints its code and expected value when the check fails.
  for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c;
  EXPECT_FALSE(exists("C:\\App\\a.txt"));
  EXPECT_FALSE(exists("C:\\App\\sub"));
  // readonly.txt is named by no case, so it must survive; each call deletes only what it names.
  EXPECT_TRUE(exists("C:\\App\\readonly.txt"));
  // Logged by the first case, where the path given is a file rather than a folder.
  EXPECT_THAT(debug_log(), HasSubstr("Path is file!"));
}

TEST_F(TreeOps, TheCurrentFolderIsLeftForItsParentSoItCanGo) {
  // The working directory sits inside the folder about to be deleted. The checks below expect the
  // folder gone and the current directory moved up to C:\App.
  enter("C:\\App\\sub");
  EXPECT_EQ(Run(R"(return select('#', Lua_DelFileRecursive([[C:\App\sub]])))"), "0");
  EXPECT_FALSE(exists("C:\\App\\sub"));
  EXPECT_EQ(*platform::current_directory(), "C:\\App");
}

TEST_F(TreeOps, ALockedFileIsReportedOnceAndKeepsItsFolders) {
  // The open handle keeps b.txt locked until `held` goes out of scope at the end of the test.
  auto held = platform::open_file("C:\\App\\sub\\b.txt", {});
  ASSERT_TRUE(held.ok());
  // The callback's answer changes nothing: every other entry still goes.
  EXPECT_EQ(Run(R"(
    local calls = {}
    local n = select('#', Lua_DelFileRecursiveEx([[C:\App]], function(path, code)
      calls[#calls + 1] = path .. "|" .. code
      return 2
    end))
    return n .. ";" .. table.concat(calls, ";"))"),
            "0;C:\\App\\sub\\b.txt|32");
  // b.txt stays, and so does its folder sub, while the sibling folder deeper and every other file
  // are gone.
  EXPECT_TRUE(exists("C:\\App\\sub\\b.txt"));
  EXPECT_FALSE(exists("C:\\App\\a.txt"));
  EXPECT_FALSE(exists("C:\\App\\sub\\deeper"));
  EXPECT_FALSE(exists("C:\\App\\readonly.txt"));
  EXPECT_THAT(debug_log(), HasSubstr("KNTScriptEngine::DeleteDirectoriesEx C:\\App\\sub"));
}

TEST_F(TreeOps, WithoutACallbackALockedFileIsPassedOver) {
  // a.txt stays locked while the rest of C:\App is deleted without any callback to report to.
  auto held = platform::open_file("C:\\App\\a.txt", {});
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(Run(R"(return select('#', Lua_DelFileRecursiveEx([[C:\App]])))"), "0");
  EXPECT_TRUE(exists("C:\\App\\a.txt"));
  EXPECT_FALSE(exists("C:\\App\\sub"));
  // A single locked file goes to the callback too.
  EXPECT_EQ(Run(R"(
    local seen
    Lua_DelFileRecursiveEx([[C:\App\a.txt]], function(path, code) seen = path .. "|" .. code end)
    return seen)"),
            "C:\\App\\a.txt|32");
}

TEST_F(TreeOps, LinksAreDeletedAsLinksAndNeverFollowed) {
  write("C:\\Keep\\precious.txt");
  write("C:\\Keep\\file.txt");
  // Three links: a folder link and a file link inside C:\App, and a folder link at the root that
  // is itself the target of a delete. The files in C:\Keep must outlive both deletes.
  fs::create_directory_symlink(machine_.host("C:\\Keep"), machine_.host("C:\\App") / "to_keep");
  fs::create_symlink(machine_.host("C:\\Keep\\file.txt"), machine_.host("C:\\App") / "to_file");
  fs::create_directory_symlink(machine_.host("C:\\Keep"), machine_.host("C:\\") / "LinkedApp");
  EXPECT_EQ(Run(R"(return select('#', Lua_DelFileRecursive([[C:\App]])))"), "0");
  EXPECT_FALSE(exists("C:\\App"));
  // Here the path given is itself a link, so only the link goes.
  EXPECT_EQ(Run(R"(return select('#', Lua_DelFileRecursive([[C:\LinkedApp]])))"), "0");
  EXPECT_FALSE(exists("C:\\LinkedApp"));
  EXPECT_TRUE(exists("C:\\Keep\\precious.txt"));
  EXPECT_TRUE(exists("C:\\Keep\\file.txt"));
}

}  // namespace
}  // namespace kntsetup::test
