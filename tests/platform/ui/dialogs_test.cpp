// Windowless message boxes and folder pickers: default buttons, the answers file, dialogs.log
// records (also from two processes at once), providers and debug output.
#include "platform/dialogs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/scratch_machine.h"

namespace {

namespace dlg = platform::dialogs;
using knt::test::ScratchMachine;

// Reads the whole file in binary mode, so line ends reach the assertions exactly as they were
// written.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The records of dialogs.log: each starts at a line that begins with "box ".
std::vector<std::string> split_records(const std::string& log) {
  // A record runs from its header line up to the next line that begins with "box ". For example,
  // "box 1 | a\n  x\nbox 2 | b\n" splits into "box 1 | a\n  x\n" and "box 2 | b\n". Text lines in
  // the log are indented, so a box whose text begins with "box " does not start a record of its
  // own.
  std::vector<std::string> records;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t next = log.find("\nbox ", at);
    // The +1 keeps the line feed in the current record and starts the next record at its 'b'. When
    // no further header is found, the last record runs to the end of the log.
    next = next == std::string::npos ? log.size() : next + 1;
    records.push_back(log.substr(at, next - at));
    at = next;
  }
  return records;
}

// "box <number> | <time> | pid <pid> | message box\n"
bool parse_header(const std::string& record, uint64_t& number, std::string& pid) {
  // Only the first line of the record is read. The timestamp holds a space, so it is read as two
  // tokens, date and time. The stream is false if any token is missing or the number is not an
  // unsigned integer.
  std::istringstream in(record.substr(0, record.find('\n')));
  std::string box, bar1, date, time, bar2, pid_word, bar3, kind1, kind2;
  in >> box >> number >> bar1 >> date >> time >> bar2 >> pid_word >> pid >> bar3 >> kind1 >> kind2;
  return in && box == "box" && bar1 == "|" && bar2 == "|" && pid_word == "pid" && bar3 == "|" &&
         kind1 == "message" && kind2 == "box";
}

// "2024-03-01 08:00:00.000"
bool is_timestamp(const std::string& text) {
  // Each 'd' stands for one digit, and every other character must match exactly. The shape is 23
  // characters long, which is the offset the debug-output test uses to cut the timestamp off each
  // line.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Names an answers file with the given rules for the life of the object.
class AnswersFile {
 public:
  // The temporary stream is closed, and so flushed, at the end of its statement. The rules are
  // therefore complete on disk before the variable points any box at them. Binary mode keeps the
  // byte order mark and the UTF-8 rules unchanged.
  AnswersFile(const ScratchMachine& machine, const std::string& rules)
      : file_(machine.root() / "answers.txt") {
    std::ofstream(file_, std::ios::binary) << rules;
    ::setenv(dlg::kAnswersVariable, file_.c_str(), 1);
  }
  // Only the variable is removed; the file stays under the machine's root.
  ~AnswersFile() { ::unsetenv(dlg::kAnswersVariable); }

 private:
  std::filesystem::path file_;
};

// DefButtonN picks the Nth button of the box's button set, and a number past the last button falls
// back to the first. For example, YesNo with DefButton3 gives Yes, and CancelTryContinue with
// DefButton4 gives Cancel.
TEST(Dialogs, DefaultAnswerIsTheDefaultButton) {
  struct Case {
    uint32_t flags;
    int answer;
  };
  const Case cases[] = {
      {dlg::kMbOk, dlg::kIdOk},
      {dlg::kMbIconWarning, dlg::kIdOk},
      {dlg::kMbOkCancel | dlg::kMbIconWarning | dlg::kMbSetForeground, dlg::kIdOk},  // 65585
      {dlg::kMbOkCancel | dlg::kMbDefButton2, dlg::kIdCancel},
      {dlg::kMbAbortRetryIgnore | dlg::kMbIconQuestion, dlg::kIdAbort},
      {dlg::kMbAbortRetryIgnore | dlg::kMbDefButton2, dlg::kIdRetry},
      {dlg::kMbAbortRetryIgnore | dlg::kMbDefButton3, dlg::kIdIgnore},
      {dlg::kMbYesNoCancel | dlg::kMbDefButton3, dlg::kIdCancel},
      {dlg::kMbYesNo | dlg::kMbDefButton2, dlg::kIdNo},
      {dlg::kMbYesNo | dlg::kMbDefButton3, dlg::kIdYes},  // past the last button: the first
      {dlg::kMbRetryCancel, dlg::kIdRetry},
      {dlg::kMbCancelTryContinue | dlg::kMbDefButton2, dlg::kIdTryAgain},
      {dlg::kMbCancelTryContinue | dlg::kMbDefButton4, dlg::kIdCancel},
  };
  for (const Case& c : cases) EXPECT_EQ(dlg::default_answer(c.flags), c.answer) << c.flags;
}

// No answers variable is set here, so each box gets its default button. Each record then lists the
// caption, the text with continuation lines indented eight spaces, the flags in hex with their
// names, and the answer with its source.
TEST(Dialogs, WithoutAnswersEveryBoxGetsItsDefaultAndIsLogged) {
  ScratchMachine machine;
  knt::test::ScopedFakeClock clock;
  EXPECT_EQ(
      dlg::message_box("检测到 Corvanta 正在运行\n选择[确定]强制关闭", "Corvanta - 安装", 65585),
      dlg::kIdOk);
  EXPECT_EQ(dlg::message_box("Quit?", "提醒", dlg::kMbOkCancel | dlg::kMbDefButton2),
            dlg::kIdCancel);

  const std::string log = read_text(machine.root() / "dialogs.log");
  const std::string pid = std::to_string(::getpid());
  EXPECT_NE(log.find("box 1 | "), std::string::npos) << log;
  EXPECT_NE(log.find(" | pid " + pid +
                     " | message box\n"
                     "  caption: Corvanta - 安装\n"
                     "  text: 检测到 Corvanta 正在运行\n"
                     "        选择[确定]强制关闭\n"
                     "  flags: 0x00010031 MB_OKCANCEL MB_ICONWARNING MB_SETFOREGROUND\n"
                     "  answer: 1 IDOK (default button)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("box 2 | "), std::string::npos);
  EXPECT_NE(log.find("  answer: 2 IDCANCEL (default button)\n"), std::string::npos) << log;
}

TEST(Dialogs, AnswersFileRulesMatchFirstFit) {
  ScratchMachine machine;
  AnswersFile answers(machine,
                      "\xEF\xBB\xBF# answers for this test\n"
                      "\n"
                      "#2 = retry\n"
                      "无法删除 = ignore\n"
                      "result=5 = no\n"
                      "CAPTION X = yes\n"
                      "numbered = 42\n"
                      "not a rule line\n"
                      "* = cancel\n");
  const uint32_t ari = dlg::kMbAbortRetryIgnore | dlg::kMbIconQuestion;
  struct Step {
    std::string text;
    std::string caption;
    uint32_t flags;
    int answer;
    const char* why;
  };
  const Step steps[] = {
      {"无法删除 \"C:\\x\"", "提示", ari, dlg::kIdIgnore, "text contains the pattern"},
      {"无法删除 \"C:\\x\"", "提示", ari, dlg::kIdRetry, "#2 comes first"},
      {"失败 result=5", "", dlg::kMbYesNo, dlg::kIdNo, "a pattern may hold '='"},
      {"body", "the Caption x here", dlg::kMbYesNoCancel, dlg::kIdYes, "caption, any case"},
      {"body", "caption x", dlg::kMbOkCancel, dlg::kIdCancel, "yes is no button of OK/Cancel"},
      {"numbered box", "", dlg::kMbOk, 42, "a number is returned as it is"},
      {"other", "", dlg::kMbOk, dlg::kIdOk, "cancel is no button of OK: the default"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(dlg::message_box(step.text, step.caption, step.flags), step.answer) << step.why;
  }
  // Finding "box 7" shows that all seven boxes were logged, including those answered from the
  // file.
  const std::string log = read_text(machine.root() / "dialogs.log");
  EXPECT_NE(log.find("  answer: 5 IDIGNORE (answers file line 4)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  answer: 4 IDRETRY (answers file line 3)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  answer: 42 (answers file line 7)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("box 7 | "), std::string::npos) << log;
}

// The answers variable is set directly here and cleared by hand right after the single box.
TEST(Dialogs, UnreadableAnswersFileFallsBackToDefaults) {
  ScratchMachine machine;
  ::setenv(dlg::kAnswersVariable, (machine.root() / "missing.txt").c_str(), 1);
  EXPECT_EQ(dlg::message_box("t", "c", dlg::kMbYesNo | dlg::kMbDefButton2), dlg::kIdNo);
  ::unsetenv(dlg::kAnswersVariable);
  const std::string log = read_text(machine.root() / "dialogs.log");
  // The default is still returned, and the read failure is carried inside the answer's reason.
  EXPECT_NE(log.find("  answer: 7 IDNO (default button (cannot read the dialog answers file"),
            std::string::npos)
      << log;
}

// The "\r\n" becomes one indented continuation line, and the caption is forged as well. If any
// forged line were taken for a record, the third call would not be box 3. It would then miss "#3 =
// cancel" and get OK, the default of OK/Cancel.
TEST(Dialogs, TextLinesThatLookLikeRecordsDoNotShiftTheCount) {
  ScratchMachine machine;
  AnswersFile answers(machine, "#3 = cancel\n");
  dlg::message_box("box 9 | forged\r\nbox 10 | forged", "box 11", dlg::kMbOkCancel);
  dlg::message_box("second", "", dlg::kMbOkCancel);
  EXPECT_EQ(dlg::message_box("third", "", dlg::kMbOkCancel), dlg::kIdCancel);
  const std::string log = read_text(machine.root() / "dialogs.log");
  EXPECT_NE(log.find("  text: box 9 | forged\n        box 10 | forged\n"), std::string::npos)
      << log;
}

// The first pick is box 1, so "#1 = cancel" applies. The second matches "install folder" in the
// title. The third matches only "* = ok", which names no folder; it is passed over, so the log
// reports that no rule applied.
TEST(Dialogs, FolderPickerAnswersFromTheFileOrIsCancelled) {
  ScratchMachine machine;
  AnswersFile answers(machine,
                      "#1 = cancel\n"
                      "install folder = D:\\Apps\\Corvanta\n"
                      "* = ok\n");
  EXPECT_EQ(dlg::pick_folder("Choose the install folder", "C:\\Program Files"), std::nullopt);
  EXPECT_EQ(dlg::pick_folder("Choose the install folder", "C:\\Program Files"),
            std::optional<std::string>("D:\\Apps\\Corvanta"));
  EXPECT_EQ(dlg::pick_folder("Backup", "C:\\"), std::nullopt) << "'ok' is no folder";
  const std::string log = read_text(machine.root() / "dialogs.log");
  EXPECT_NE(log.find("folder picker\n  title: Choose the install folder\n"
                     "  initial folder: C:\\Program Files\n"
                     "  answer: D:\\Apps\\Corvanta (answers file line 2)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("  answer: cancelled (no rule)\n"), std::string::npos) << log;
}

// Answers every box with Retry, whatever its flags, and every picker with a fixed folder. It
// records only the box texts.
class RecordingProvider : public dlg::Provider {
 public:
  int message_box(std::string_view text, std::string_view, uint32_t) override {
    texts.emplace_back(text);
    return dlg::kIdRetry;
  }
  std::optional<std::string> pick_folder(std::string_view, std::string_view) override {
    return "E:\\Picked";
  }
  std::vector<std::string> texts;
};

// The shared pointer keeps the provider alive after set_provider(nullptr), so its texts can still
// be read. The provider's box is not logged and does not take a number, so the first windowless
// box after removal is still box 1.
TEST(Dialogs, InstalledProviderAnswersUntilRemoved) {
  ScratchMachine machine;
  auto provider = std::make_shared<RecordingProvider>();
  dlg::set_provider(provider);
  EXPECT_EQ(dlg::message_box("hello", "c", dlg::kMbOk), dlg::kIdRetry);
  EXPECT_EQ(dlg::pick_folder("t", "C:\\"), std::optional<std::string>("E:\\Picked"));
  dlg::set_provider(nullptr);
  EXPECT_EQ(dlg::message_box("again", "c", dlg::kMbOk), dlg::kIdOk);
  EXPECT_EQ(provider->texts, std::vector<std::string>{"hello"});
  const std::string log = read_text(machine.root() / "dialogs.log");
  EXPECT_EQ(log.find("hello"), std::string::npos) << "a window provider's boxes are its own";
  EXPECT_NE(log.find("box 1 | "), std::string::npos);
}

// Each child writes its 40 boxes and leaves through _exit, so it never returns into the test loop
// to fork again or run the test's remaining code. A set of 80 distinct numbers whose smallest is 1
// and largest is 80 can only be 1 to 80 without gaps.
TEST(Dialogs, TwoProcessesNumberTheirBoxesWithoutGapsOrMixing) {
  ScratchMachine machine;
  constexpr int kBoxesEach = 40;
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kBoxesEach; ++i) {
        dlg::message_box("line one\nline two", "from " + std::to_string(::getpid()), dlg::kMbOk);
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every record is whole: its header, then exactly the fields its own process wrote.
  std::set<uint64_t> numbers;
  std::size_t records = 0;
  for (const std::string& record : split_records(read_text(machine.root() / "dialogs.log"))) {
    ++records;
    uint64_t number = 0;
    std::string pid;
    ASSERT_TRUE(parse_header(record, number, pid)) << record;
    numbers.insert(number);
    // Each process names its own pid in the caption. A field written by the other process would
    // therefore break the match with this record's header pid.
    EXPECT_EQ(record.substr(record.find('\n') + 1),
              "  caption: from " + pid +
                  "\n  text: line one\n        line two\n"
                  "  flags: 0x00000000 MB_OK\n  answer: 1 IDOK (default button)\n");
  }
  EXPECT_EQ(records, 2u * kBoxesEach);
  ASSERT_EQ(numbers.size(), 2u * kBoxesEach) << "no number twice";
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), 2u * kBoxesEach);
}

// The text of each call is split at its line breaks, and each piece becomes one line: timestamp, "
// [pid N] ", then the piece. A trailing "\r\n" adds no empty line, and an empty call writes
// nothing, so the three calls give exactly three lines.
TEST(Dialogs, DebugOutputAppendsLinesWithTheProcessId) {
  ScratchMachine machine;
  knt::test::ScopedFakeClock clock;
  dlg::debug_output("LoadResource failed. Type : LUA ID : X.LUAC\r\n");
  dlg::debug_output("first\r\nsecond");
  dlg::debug_output("");
  const std::string log = read_text(machine.root() / "debug.log");
  const std::string tag = " [pid " + std::to_string(::getpid()) + "] ";
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line feed";
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    ASSERT_TRUE(is_timestamp(line.substr(0, 23))) << line;
    ASSERT_EQ(line.substr(23, tag.size()), tag) << line;
    texts.push_back(line.substr(23 + tag.size()));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"LoadResource failed. Type : LUA ID : X.LUAC", "first",
                                             "second"}));
}

}  // namespace
