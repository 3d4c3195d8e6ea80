/*
 * Tests a log object that, given a path such as C:\Logs\Install.log, writes instead to a dated
 * file Install_YYYY-MM-DD.log beside it inside a scratch machine, appends to that file, and
 * removes earlier dated files of the same name. Each test gets a fresh ScratchMachine and
 * CRJBaseLog from the fixture. InitLogger has to run before logger() is non-null and before any
 * writer output reaches disk. Files are read back raw and matched by substring or by has_shape,
 * which checks the whole text against literal characters and digit placeholders.
 */
#include "rjbase/rjbaselog.h"

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/details/os.h>

#include "rjbase/source_writer.h"
#include "support/scratch_machine.h"

namespace rjbase {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads in binary so UTF-8 text and line ends compare byte for byte; a file that cannot be opened
// reads as an empty string, which the debug.log checks rely on.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// tm_year counts from 1900 and tm_mon from 0, so both are shifted; {:02} pads month and day so a
// one-digit month still gives the fixed-width name the logger uses.
std::string today(const std::string& name) {
  const std::tm now = spdlog::details::os::localtime();
  return fmt::format("{}_{}-{:02}-{:02}.log", name, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
}

// True when `text` has the shape: '#' stands for one digit, '*' for one or more digits, every
// other character for itself.
bool has_shape(std::string_view text, std::string_view shape) {
  // at is the next unread position in text. Example: shape "[*]" against "[123]" matches '[', lets
  // '*' take 1, 2 and 3, matches ']', and ends with at equal to 5, the text size, so the result is
  // true.
  std::size_t at = 0;
  for (char c : shape) {
    if (c == '#' || c == '*') {
      // Both placeholders need at least one digit here; only '*' then keeps taking further digits.
      if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
      ++at;
      while (c == '*' && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    } else {
      if (at >= text.size() || text[at] != c) return false;
      ++at;
    }
  }
  // Leftover text fails the match, so an extra logged line makes the whole shape check fail.
  return at == text.size();
}

class LogTest : public ::testing::Test {
 protected:
  fs::path folder() { return machine_.host("C:\\Logs"); }
  fs::path day_file() { return folder() / today("Install"); }
  // The folder is created first because the ofstream below does not create directories.
  void touch(const std::string& name, const std::string& text = "old\n") {
    fs::create_directories(folder());
    std::ofstream(folder() / name) << text;
  }

  // Declared before log_, so the machine is built before the log and destroyed after it.
  knt::test::ScratchMachine machine_;
  CRJBaseLog log_;
};

TEST_F(LogTest, WritesTheDatedFileBesideTheGivenPathWithThePattern) {
  log_.InitLogger("C:\\Logs\\Install.log");
  ASSERT_NE(log_.logger(), nullptr);
  log_.logger()->info("[installmgr {}: {}] {}", "BeforeInstall", 12, "text 中文");
  // Since has_shape matches the whole file, any trace of this debug call would fail the check
  // below.
  log_.logger()->debug("a debug line is dropped");
  const std::string text = read_file(day_file());
  EXPECT_FALSE(fs::exists(folder() / "Install.log"));
  // Expected line: a millisecond timestamp, the level, a bracketed number of any length, then the
  // message with its UTF-8 text unchanged and one newline.
  EXPECT_TRUE(has_shape(text, "[####-##-## ##:##:##.###] [info] [*] "
                               "[installmgr BeforeInstall: 12] text 中文\n"))
      << text;
}

TEST_F(LogTest, AppendsToTodaysFile) {
  // Today's file already holds a line, so the logger must append rather than truncate.
  touch(today("Install"), "earlier line\n");
  log_.InitLogger("C:\\Logs\\Install.log");
  log_.logger()->info("later line");
  EXPECT_THAT(read_file(day_file()), ::testing::StartsWith("earlier line\n"));
  EXPECT_THAT(read_file(day_file()), HasSubstr("later line"));
}

struct StaleCase {
  const char* file;
  bool deleted;
};

TEST_F(LogTest, DeletesOnlyTheEarlierDatedLogsOfTheSameName) {
  // Only exact-case names of the form Install_####-##-##.log count as stale; a one-digit month,
  // another prefix or case, and a missing or extra extension all survive.
  const StaleCase cases[] = {
      {"Install_2020-12-08.log", true},  {"Install_2019-01-01.log", true},
      {"Install.log", false},            {"install_2020-12-08.log", false},
      {"Installer_x.log", false},        {"Install_old.txt", false},
      {"Install", false},                {"Install_2020-12-08.log.bak", false},
      {"Install_2020-1-08.log", false},  {"Other_2020-12-08.log", false},
  };
  for (const StaleCase& c : cases) touch(c.file);
  touch(today("Install"));
  // A directory carrying a dated name is left alone, so only regular files are deleted.
  fs::create_directories(folder() / "Install_2020-12-09.log");
  log_.InitLogger("C:\\Logs\\Install.log");
  for (const StaleCase& c : cases) EXPECT_EQ(!fs::exists(folder() / c.file), c.deleted) << c.file;
  EXPECT_TRUE(fs::exists(folder() / today("Install")));
  EXPECT_TRUE(fs::is_directory(folder() / "Install_2020-12-09.log"));
}

TEST_F(LogTest, AFolderThatCannotBeListedDeletesNothingAndTheLogStillOpens) {
  // Called directly on a missing folder; the failed listing must pass without throwing.
  CRJBaseLog::DeleteStaleLogs("C:\\NoSuchFolder", "Install");
  log_.InitLogger("C:\\Fresh\\Install.log");
  EXPECT_NE(log_.logger(), nullptr);
  EXPECT_TRUE(fs::exists(machine_.host("C:\\Fresh") / today("Install")));
}

TEST_F(LogTest, ADayFileThatCannotBeOpenedLeavesTheLoggerEmpty) {
  // A regular file sits where the log folder should be, so the day file cannot be created; the
  // logger stays null and the failure is reported in debug.log at the machine root.
  touch("blocker");
  log_.InitLogger("C:\\Logs\\blocker\\Install.log");
  EXPECT_EQ(log_.logger(), nullptr);
  EXPECT_NE(read_file(machine_.root() / "debug.log"), "");
}

// A link at the dated name that leads out of the machine is refused: the log is not opened and
// nothing reaches the outside file.
TEST_F(LogTest, ADayFileLinkedOutOfTheMachineIsRefused) {
  // A sibling of the machine root, named after it so each machine has its own outside file.
  const fs::path outside = machine_.root().parent_path() /
                           (machine_.root().filename().string() + "-outside.log");
  std::ofstream(outside) << "outside\n";
  fs::create_directories(folder());
  fs::create_symlink(outside, day_file());
  log_.InitLogger("C:\\Logs\\Install.log");
  if (log_.logger()) log_.logger()->info("secret line");
  EXPECT_EQ(log_.logger(), nullptr);
  EXPECT_EQ(read_file(outside), "outside\n");
  // Removed here since it lies outside the machine root.
  fs::remove(outside);
}

// A link at the dated name that stays inside the machine is followed, as the path mapping does.
TEST_F(LogTest, ADayFileLinkedInsideTheMachineIsWritten) {
  fs::create_directories(folder());
  std::ofstream(folder() / "kept.log") << "";
  fs::create_symlink(folder() / "kept.log", day_file());
  log_.InitLogger("C:\\Logs\\Install.log");
  ASSERT_NE(log_.logger(), nullptr);
  log_.logger()->info("inside line");
  EXPECT_THAT(read_file(folder() / "kept.log"), HasSubstr("inside line"));
}

// The per-source writers, through a log of the test's own.
void write(CRJBaseLog& log, const SourceWriter& writer, const wchar_t* format, ...) {
  // Forwards the variadic arguments as a va_list with a fixed function name and line, so
  // expectations can look for "OnInstall: 77".
  va_list args;
  va_start(args, format);
  VWriteSourceLine(log, writer, "OnInstall", 77, format, args);
  va_end(args);
}

TEST_F(LogTest, SourceWritersPrefixTheSourceFunctionAndLine) {
  log_.InitLogger("C:\\Logs\\Install.log");
  // The format ends in "\r\n", yet the logged line ends in a single "\n".
  write(log_, kInstallMgrWriter, L"stage %d of %ls\r\n", 2, Wide("安装").c_str());
  write(log_, kAiToolInstallWriter, L"helper exit %u", 4u);
  const std::string text = read_file(day_file());
  EXPECT_THAT(text, HasSubstr("] [installmgr OnInstall: 77] stage 2 of 安装\n"));
  EXPECT_THAT(text, HasSubstr("] [aitoolinstall OnInstall: 77] helper exit 4\n"));
  const std::string debug = read_file(machine_.root() / "debug.log");
  EXPECT_THAT(debug, HasSubstr("[installmgr] stage 2 of 安装"));
  EXPECT_THAT(debug, ::testing::Not(HasSubstr("helper exit")));
}

TEST_F(LogTest, SourceWritersCutLongLinesAndDropEmptyOnes) {
  log_.InitLogger("C:\\Logs\\Install.log");
  const std::wstring long_text(5000, L'x');
  write(log_, kInstallMgrWriter, L"%ls", long_text.c_str());
  write(log_, kInstallMgrWriter, L"\r\n");
  write(log_, kInstallMgrWriter, L"");
  const std::string text = read_file(day_file());
  const std::size_t start = text.find("OnInstall: 77] ");
  ASSERT_NE(start, std::string::npos);
  // 15 is the length of "OnInstall: 77] ", so first points at the first x.
  const std::size_t first = start + 15;
  // find_first_not_of stops at the newline ending the cut run, giving the number of x characters
  // kept.
  EXPECT_EQ(text.find_first_not_of('x', first) - first, 4095u);
  // One newline in the whole file means the "\r\n" and empty formats wrote nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(LogTest, WritingBeforeTheLogIsOpenDoesNothing) {
  // Without InitLogger the write is a no-op and does not even create the log folder.
  write(log_, kInstallMgrWriter, L"nobody hears this");
  EXPECT_EQ(log_.logger(), nullptr);
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace rjbase
