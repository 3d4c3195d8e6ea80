/*
 * Tests the step that runs an embedded helper program and turns its output into installer
 * progress. ProcessAiToolOutputLine maps tab-separated "S" lines to progress messages posted to a
 * window and "R" lines to a reboot flag. ReadPipeLines cuts raw reads into lines for it, and
 * MapHelperExitCode folds exit codes into results 0 to 6. The full runs extract the helper into a
 * fresh owner-only temp folder, start it with a command line built from script globals, collect
 * its output, then delete the helper and its folder or queue that deletion for reboot. MachineTest
 * supplies the simulated machine, install_log() and the calls() record of started programs.
 */
#include "aitoolinstall.h"


#include <gmock/gmock.h>

#include "kntscriptengine/kntscriptengine.h"
#include "machine_fixture.h"
#include "platform/file.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/pending_renames.h"
#include "platform/process_id.h"
#include "platform/windows.h"

namespace kntsetup::installer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace windows = platform::windows;

// An unsuccessful take counts as no messages, so a window that received nothing compares equal to
// an empty list.
std::vector<windows::Message> messages_of(windows::Hwnd hwnd) {
  auto taken = windows::take_messages(hwnd);
  return taken ? *taken : std::vector<windows::Message>{};
}

// Casts each expected value to the field's type so plain int literals compare against the unsigned
// 32-bit message and the 64-bit wparam and lparam fields.
MATCHER_P3(IsMessage, message, wparam, lparam, "") {
  return arg.message == static_cast<uint32_t>(message) &&
         arg.wparam == static_cast<uint64_t>(wparam) && arg.lparam == static_cast<int64_t>(lparam);
}

class OutputLineTest : public MachineTest {
 protected:
  void SetUp() override {
    // Every output-line test needs a real window to post to; a failed create stops the test in
    // SetUp.
    auto window = windows::create_window("CDlgInstall", "Corvanta");
    ASSERT_TRUE(window);
    window_ = *window;
  }
  windows::Hwnd window_ = 0;
};

TEST_F(OutputLineTest, StageLinesBecomeProgressMessages) {
  struct Case {
    const char* line;
    bool posted;
    int stage;
    int percent;
  };
  // Stage lines are "S", tab, stage, tab, percent. Stages 0 to 4 are accepted and 5 or -1
  // rejected. Percent is clamped, so 150 posts 100 and -5 posts 0. A trailing \r is tolerated,
  // while a missing or non-numeric field or a space instead of a tab posts nothing.
  const Case cases[] = {
      {"S\t2\t150", true, 2, 100}, {"S\t0\t42\r", true, 0, 42}, {"S\t3\t-5", true, 3, 0},
      {"S\t4\t100", true, 4, 100}, {"S\t5\t10", false, 0, 0},   {"S\t-1\t10", false, 0, 0},
      {"S\t2", false, 0, 0},       {"S\t2\tx", false, 0, 0},    {"S 2\t10", false, 0, 0},
      {"S\t", false, 0, 0},        {"progress 50", false, 0, 0},
  };
  for (const Case& c : cases) {
    bool reboot = false;
    ProcessAiToolOutputLine(c.line, window_, reboot);
    const auto posted = messages_of(window_);
    if (c.posted) {
      EXPECT_THAT(posted, ElementsAre(IsMessage(WM_AITOOL_PROGRESS, c.stage, c.percent))) << c.line;
    } else {
      EXPECT_TRUE(posted.empty()) << c.line;
    }
    EXPECT_FALSE(reboot) << c.line;
  }
}

TEST_F(OutputLineTest, RebootLinesSetTheFlagOnlyForANonZeroNumber) {
  // Any non-zero integer after "R" and a tab sets the flag, even -3; zero, a word, an empty field
  // or a space separator leave it unset.
  const std::pair<const char*, bool> cases[] = {
      {"R\t1", true}, {"R\t1\r", true}, {"R\t-3", true}, {"R\t0", false},
      {"R\tyes", false}, {"R\t", false}, {"R 1", false},
  };
  for (const auto& [line, expected] : cases) {
    bool reboot = false;
    ProcessAiToolOutputLine(line, window_, reboot);
    EXPECT_EQ(reboot, expected) << line;
    // A reboot line is never a stage line.
    EXPECT_TRUE(messages_of(window_).empty()) << line;
  }
}

TEST_F(OutputLineTest, WithoutAWindowNothingIsPosted) {
  bool reboot = false;
  // A zero handle means no window, so nothing may be posted even for a valid stage line.
  ProcessAiToolOutputLine("S\t1\t20", 0, reboot);
  EXPECT_TRUE(messages_of(window_).empty());
}

TEST(ReadPipeLinesTest, CutsLinesAcrossBlocksAndHandsOverTheLastPartialLine) {
  // The first line spans two reads ("S\t1\t1" plus "0\n" gives "S\t1\t10"), and "\n\n" yields an
  // empty line. Only '\n' splits, so "S\t2\t5\r" keeps its \r, and the unterminated "last" is
  // handed over when the reads end.
  const std::vector<std::string> blocks = {"S\t1\t1", "0\nR\t1\n\nS\t2", "\t5\r\nlast"};
  size_t next = 0;
  std::vector<std::string> lines;
  ReadPipeLines(
      [&](std::span<char> buffer) -> platform::Result<size_t> {
        // A zero-byte read marks the end of the pipe.
        if (next == blocks.size()) return size_t{0};
        const std::string& block = blocks[next++];
        std::copy(block.begin(), block.end(), buffer.begin());
        return block.size();
      },
      [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("S\t1\t10", "R\t1", "", "S\t2\t5\r", "last"));
}

TEST(ReadPipeLinesTest, AFailedReadEndsThePipe) {
  int reads = 0;
  std::vector<std::string> lines;
  ReadPipeLines(
      [&](std::span<char> buffer) -> platform::Result<size_t> {
        // One byte is read, then the read fails; the failure ends the pipe, yet the pending
        // partial line "x" is still delivered.
        if (++reads == 1) {
          buffer[0] = 'x';
          return size_t{1};
        }
        return platform::Error{109, "broken pipe"};
      },
      [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_THAT(lines, ElementsAre("x"));
}

TEST_F(MachineTest, ExitCodesZeroToSixStayAndOthersBecomeFour) {
  // Codes 0 to 6 pass through; every other code, including values with the top bit set, becomes 4
  // and is logged as an unsigned decimal.
  for (uint32_t code = 0; code <= 6; ++code) EXPECT_EQ(MapHelperExitCode(code), int(code));
  EXPECT_EQ(MapHelperExitCode(7), 4);
  EXPECT_EQ(MapHelperExitCode(0xFFFFFFFFu), 4);
  EXPECT_EQ(MapHelperExitCode(0x80000000u), 4);
  EXPECT_THAT(install_log(), HasSubstr("] [AiToolInstall] unexpected helper exit code: 7."));
  EXPECT_THAT(install_log(), HasSubstr("unexpected helper exit code: 4294967295."));
}

TEST(AiToolHelperCommandLineTest, PassesTheVersionInOneQuotedArgument) {
  // The helper path is quoted, and the version, which holds a space, gets its own quotes;
  // splitting the line again must give back nine arguments with "1.0 beta" as one of them.
  const std::string line = AiToolHelperCommandLine(
      "C:\\Temp\\LumivaneHelper_1_ab\\corvanta_helper.exe",
      {.union_id = 29501, .app_id = 50, .version = "1.0 beta"});
  EXPECT_EQ(line,
            "\"C:\\Temp\\LumivaneHelper_1_ab\\corvanta_helper.exe\" --tool-id codex --union-id "
            "29501 --app-id 50 --version \"1.0 beta\"");
  EXPECT_THAT(platform::process::split_command_line(line),
              ElementsAre("C:\\Temp\\LumivaneHelper_1_ab\\corvanta_helper.exe", "--tool-id",
                          "codex", "--union-id", "29501", "--app-id", "50", "--version",
                          "1.0 beta"));
}

TEST_F(MachineTest, ConfigArgsComeFromTheScriptGlobalsWithTheirFloors) {
  // The three values come from script globals in the engine state, and the log line records them
  // as read.
  KNTScriptEngine engine;
  const std::string chunk = "global_union_id = 29501 global_app_id = 60 global_version = '1.0.0.36'";
  ASSERT_TRUE(engine.RunChunk(chunk.data(), chunk.size(), "globals"));
  const AiToolConfigArgs args(engine.state_);
  EXPECT_EQ(args.union_id, 29501);
  EXPECT_EQ(args.app_id, 60);
  EXPECT_EQ(args.version, "1.0.0.36");
  EXPECT_THAT(install_log(),
              HasSubstr("[AiToolInstall] config args: union_id=29501 app_id=60 version=1.0.0.36"));

  // Values at or below zero fall back: union_id 0 becomes 1, app_id -3 becomes 50, and a nil
  // version becomes an empty string.
  const std::string low = "global_union_id = 0 global_app_id = -3 global_version = nil";
  ASSERT_TRUE(engine.RunChunk(low.data(), low.size(), "low"));
  const AiToolConfigArgs floors(engine.state_);
  EXPECT_EQ(floors.union_id, 1);
  EXPECT_EQ(floors.app_id, 50);
  EXPECT_EQ(floors.version, "");
}

// Values past 32 bits are narrowed before the floor, so none reaches the helper as 0 or negative.
TEST_F(MachineTest, ConfigArgsPastThirtyTwoBitsAreNarrowedBeforeTheFloor) {
  struct Case {
    const char* value;
    int32_t union_id;
    int32_t app_id;
  };
  // Each value is narrowed to 32 bits first. 3000000000 and 2147483648 turn negative and
  // 4294967296 turns 0, so all three get the floors 1 and 50. 4294967297 narrows to 1, which both
  // fields keep, and 2147483647 fits unchanged.
  const Case cases[] = {{"3000000000", 1, 50},
                        {"4294967296", 1, 50},
                        {"2147483648", 1, 50},
                        {"4294967297", 1, 1},
                        {"2147483647", 2147483647, 2147483647}};
  KNTScriptEngine engine;
  for (const Case& c : cases) {
    const std::string chunk =
        std::string("global_union_id = ") + c.value + " global_app_id = " + c.value;
    ASSERT_TRUE(engine.RunChunk(chunk.data(), chunk.size(), "wide"));
    const AiToolConfigArgs args(engine.state_);
    EXPECT_EQ(args.union_id, c.union_id) << c.value;
    EXPECT_EQ(args.app_id, c.app_id) << c.value;
    EXPECT_GE(args.union_id, 1) << c.value;
  }
}

// The whole run against the scripted helper.
class HelperRunTest : public MachineTest {
 protected:
  void SetUp() override { use_programs(); }

  // The folders the runner made in the temporary folder.
  std::vector<std::string> helper_folders() {
    std::vector<std::string> names;
    // Folders are matched by name prefix in the temporary folder; a failed search gives an empty
    // list.
    auto found = platform::find_files::find(platform::temp_path() + "LumivaneHelper_*");
    if (found) {
      for (const auto& entry : *found) names.push_back(entry.name);
    }
    return names;
  }
};

TEST_F(HelperRunTest, TheHelpersExitCodesMapToTheResult) {
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                            {6, 6}, {7, 4}, {255, 4}, {0xFFFFFFFFu, 4}};
  for (const auto& [code, result] : cases) {
    // Each case scripts only the exit code; reboot starts true so the run must clear it when the
    // helper reports nothing.
    plan_helper({{"exit_code", code}});
    bool reboot = true;
    EXPECT_EQ(RunAiToolHelper({.union_id = 29500, .app_id = 50, .version = "1.0.0.36"}, reboot),
              result)
        << code;
    EXPECT_FALSE(reboot);
    // Checked after every case, so no single run may leave its folder behind.
    EXPECT_TRUE(helper_folders().empty()) << "the helper and its folder are deleted";
  }
  const auto started = calls("corvanta_helper.exe", "start");
  // One start is recorded per case, in case order.
  ASSERT_EQ(started.size(), std::size(cases));
  EXPECT_EQ(started[0].arguments,
            nlohmann::json({"--tool-id", "codex", "--union-id", "29500", "--app-id", "50",
                            "--version", "1.0.0.36"}));
  // The helper runs from its per-run temp folder under its fixed file name.
  EXPECT_THAT(started[0].module, HasSubstr("\\LumivaneHelper_"));
  EXPECT_THAT(started[0].module, HasSubstr("\\corvanta_helper.exe"));
  // Exit code 0xFFFFFFFF is logged as 4294967295 and maps to result 4.
  EXPECT_THAT(install_log(), HasSubstr("exitCode=4294967295, result=4, rebootRequired=0."));
}

TEST_F(HelperRunTest, ProgressGoesToTheWindowAndStandardErrorToTheLog) {
  auto window = windows::create_window("CDlgInstall", "Corvanta");
  ASSERT_TRUE(window);
  // Stdout mixes valid stage lines, a noise line that is ignored, a reboot line, and a final
  // unterminated stage line whose 150 is clamped to 100. Stderr holds a CRLF line, an empty line
  // and an unterminated line.
  plan_helper({{"stdout", "S\t0\t10\nS\t1\t55\r\nnoise\nR\t1\nS\t2\t150"},
               {"stderr", "download started\r\n\nsecond line"},
               {"exit_code", 0}});
  // The worker runs the helper in the background; Wait returns its result.
  auto worker = StartAiToolInstallWorker({.window = *window, .union_id = 7, .app_id = 8});
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->Wait(), 0);
  // Progress arrives in output order, followed by one done message.
  EXPECT_THAT(messages_of(*window),
              ElementsAre(IsMessage(WM_AITOOL_PROGRESS, 0, 10), IsMessage(WM_AITOOL_PROGRESS, 1, 55),
                          IsMessage(WM_AITOOL_PROGRESS, 2, 100), IsMessage(WM_AITOOL_DONE, 1, 0)));
  const std::string log = install_log();
  // Each stderr line is logged on its own with the prefix and without its \r.
  EXPECT_THAT(log, HasSubstr("] [aitoolinstall helper stderr] download started\n"));
  EXPECT_THAT(log, HasSubstr("] [aitoolinstall helper stderr] second line\n"));
  EXPECT_THAT(log, HasSubstr("[AiToolInstall] helper reported reboot required."));
  EXPECT_THAT(log, HasSubstr("[AiToolInstall] background worker end: result=0, rebootRequired=1."));
}

TEST_F(HelperRunTest, TheWorkersExitCodeIsTheResultAndNothingIsPostedWithoutAWindow) {
  plan_helper({{"stdout", "S\t1\t50\n"}, {"exit_code", 5}});
  // Default options carry no window, so the stage line posts nothing and Wait returns the helper's
  // exit code 5 unchanged.
  auto worker = StartAiToolInstallWorker({});
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->Wait(), 5);
}

TEST_F(HelperRunTest, AHelperPastItsTimeLimitIsEndedWithFour) {
  // run_ms -1 keeps the scripted helper running, so only the 500 ms limit ends it.
  plan_helper({{"stdout", "S\t0\t5\n"}, {"run_ms", -1}});
  bool reboot = false;
  EXPECT_EQ(RunAiToolHelper({.time_limit = std::chrono::milliseconds(500)}, reboot), 4);
  // The limit is logged in whole seconds, so 500 ms shows as 0 s.
  EXPECT_THAT(install_log(), HasSubstr("helper still running after 0 s; ending it."));
  EXPECT_THAT(install_log(), HasSubstr("exitCode=4, result=4"));
  EXPECT_TRUE(helper_folders().empty());
}

TEST_F(HelperRunTest, AMissingHelperResourceGivesFour) {
  // An empty resource table leaves nothing to extract, so the run returns 4 without starting the
  // helper.
  platform::resources::set_table_for_testing({});
  bool reboot = false;
  EXPECT_EQ(RunAiToolHelper({}, reboot), 4);
  const std::string log = install_log();
  EXPECT_THAT(log, HasSubstr("[AiToolInstall] loading embedded helper resource failed."));
  EXPECT_THAT(log, HasSubstr("[AiToolInstall] helper extraction failed; skipping AI tool install."));
  EXPECT_TRUE(calls("corvanta_helper.exe").empty());
}

TEST_F(HelperRunTest, EachRunWritesTheHelperIntoAFreshPrivateFolder) {
  // A folder named as an earlier runner named its folder is never reused.
  const std::string planted =
      platform::temp_path() + "LumivaneHelper_" + std::to_string(platform::current_process_id());
  // The planted folder carries the process-id name; both extractions must choose other folders and
  // leave it in place.
  std::filesystem::create_directories(machine_.host(planted));
  auto first = ExtractAiToolHelper();
  auto second = ExtractAiToolHelper();
  ASSERT_TRUE(first && second);
  // Two extractions in one process still get separate folders.
  EXPECT_NE(platform::path::parent(*first), platform::path::parent(*second));
  for (const std::string& path : {*first, *second}) {
    const std::string folder = platform::path::parent(path);
    EXPECT_NE(folder, planted);
    EXPECT_EQ(platform::path::file_name(path), "corvanta_helper.exe");
    const auto perms = std::filesystem::status(machine_.host(folder)).permissions();
    // Only owner bits may be set on each helper folder.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
    EXPECT_EQ(file_bytes(machine_.host(path)), file_bytes(KNT_SCRIPTED_HELPER));
    // Deleting the helper removes its folder as well.
    DeleteHelperTempFile(path);
    EXPECT_FALSE(std::filesystem::exists(machine_.host(folder)));
  }
  EXPECT_TRUE(std::filesystem::exists(machine_.host(planted)));
}

TEST_F(HelperRunTest, AHelperStillInUseIsDeletedWithItsFolderAtReboot) {
  auto path = ExtractAiToolHelper();
  ASSERT_TRUE(path);
  {
    // Read access with read-only sharing keeps the helper open, so the deletion inside this block
    // cannot remove it; the handle closes at the brace.
    auto held = platform::open_file(
        *path, {.access = platform::kAccessRead, .share = platform::kShareRead});
    ASSERT_TRUE(held);
    DeleteHelperTempFile(*path);
  }
  // The file survives, and two reboot-time deletions are queued: the file first, then its folder,
  // which can only go once it is empty.
  EXPECT_TRUE(std::filesystem::exists(machine_.host(*path)));
  auto pending = platform::pending_renames::pending();
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].source, *path);
  EXPECT_EQ((*pending)[1].source, platform::path::parent(*path));
  EXPECT_THAT(install_log(),
              HasSubstr("[AiToolInstall] helper file in use; scheduling deletion after reboot."));
}

class DesktopShortcutTest : public MachineTest {
 protected:
  // A fatal assertion inside a helper returns from the helper only, so a failed chunk does not by
  // itself stop the calling test.
  void run_globals(const std::string& chunk) {
    ASSERT_TRUE(engine_.RunChunk(chunk.data(), chunk.size(), "globals"));
  }
  KNTScriptEngine engine_;
};

TEST_F(DesktopShortcutTest, TheInstalledProductIsAskedForTheCodexShortcut) {
  place_corvanta("C:\\Users\\Public\\Corvanta");
  // The doubled backslashes are script-string escapes, and %PUBLIC% is expanded, as the logged
  // path shows.
  run_globals("global_install_path = '%PUBLIC%\\\\Corvanta' global_main_app_name = 'Corvanta.exe'");
  EXPECT_TRUE(SetupAiToolDesktopShortcut(engine_.state_));
  const auto made = calls("Corvanta.exe", "setup-ai-tool-shortcut");
  ASSERT_EQ(made.size(), 1u);
  // The product is started once, with the shortcut switch and the tool name as its arguments.
  EXPECT_EQ(made[0].arguments, nlohmann::json({"--setup-ai-tool-shortcut", "chatgpt_codex"}));
  EXPECT_THAT(install_log(), HasSubstr("AI tool desktop shortcut setup completed=1 exitCode=0 "
                                       "path=C:\\Users\\Public\\Corvanta\\Corvanta.exe."));
}

TEST_F(DesktopShortcutTest, MissingConfigurationOrProgramSkipsTheShortcut) {
  // An empty install path skips the setup before any lookup.
  run_globals("global_install_path = '' global_main_app_name = 'Corvanta.exe'");
  EXPECT_FALSE(SetupAiToolDesktopShortcut(engine_.state_));
  EXPECT_THAT(install_log(),
              HasSubstr("[AiToolInstall] shortcut setup skipped: Corvanta path config is empty."));
  std::filesystem::create_directories(machine_.host("C:\\Nowhere"));
  // Only the install path is replaced: the program name from the first chunk stays in the engine
  // state, and the trailing backslash is not doubled in the logged path.
  run_globals("global_install_path = 'C:\\\\Nowhere\\\\'");
  EXPECT_FALSE(SetupAiToolDesktopShortcut(engine_.state_));
  EXPECT_THAT(install_log(), HasSubstr("Corvanta executable not found, path=C:\\Nowhere\\Corvanta.exe"
                                       " error=2."));
  // Neither skip starts the product.
  EXPECT_TRUE(calls("Corvanta.exe").empty());
}

TEST_F(DesktopShortcutTest, AProductThatDoesNotEndIsNotWaitedForPastTheLimit) {
  place_corvanta("C:\\Corvanta");
  set_standin("corvanta", {{"modes", {{"setup-ai-tool-shortcut", {{"run_ms", -1}}}}}});
  run_globals("global_install_path = 'C:\\\\Corvanta' global_main_app_name = 'Corvanta.exe'");
  EXPECT_FALSE(SetupAiToolDesktopShortcut(engine_.state_, std::chrono::milliseconds(300)));
  EXPECT_THAT(install_log(), HasSubstr("setup completed=0 exitCode=259 path=C:\\Corvanta\\Corvanta.exe."));
  // Ends any copy still running so it does not outlive the test; results are ignored because the
  // process may already be gone.
  for (auto pid : platform::process::find_by_path("C:\\Corvanta\\Corvanta.exe")) {
    if (auto process = platform::process::ProcessHandle::open(pid)) {
      (void)process->terminate(0);
      (void)process->wait(std::chrono::seconds(30));
    }
  }
}

}  // namespace
}  // namespace kntsetup::installer::test
