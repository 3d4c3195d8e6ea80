// Corvanta.exe stand-in, run as a real process of a scratch machine: the modes it records, its
// exit codes from machine.json, and its main window while it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/call_record.h"
#include "platform/windows.h"
#include "support/standin_harness.h"

namespace {

using knt::test::ScratchMachine;
using Json = nlohmann::json;

// The Windows path the program is placed at and started from; every recorded call must name it as
// its module.
constexpr const char* kProgram =
    "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\Corvanta.exe";

class CorvantaTest : public ::testing::Test {
 protected:
  // Copies the file named by KNT_CORVANTA_EXE onto the scratch machine at kProgram before each
  // test, so every run starts the same program.
  void SetUp() override { knt::test::place_file(machine_, KNT_CORVANTA_EXE, kProgram); }

  // Starts the program and blocks until it exits, giving its exit code as an unsigned 32-bit
  // value.
  uint32_t run(const std::string& arguments) {
    auto child = knt::test::start_program(kProgram, arguments);
    return knt::test::wait_for_exit(child);
  }

  // A failed listing marks the test failed but still returns an empty list, so the callers' size
  // checks fail instead of reading an error value.
  std::vector<platform::calls::Call> calls() {
    auto recorded = platform::calls::list({.standin = "Corvanta.exe"});
    EXPECT_TRUE(recorded.ok());
    return recorded.ok() ? *recorded : std::vector<platform::calls::Call>{};
  }

  // The window of class CorvantaWnd once it shows (the program registers it right after start).
  std::optional<platform::windows::WindowInfo> wait_for_window() {
    // Polls every 20 ms for up to a minute; lookup errors count as not found yet, and a timeout
    // gives nullopt so the caller's ASSERT fails rather than hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      auto found = platform::windows::find_window("CorvantaWnd", std::nullopt);
      if (found.ok() && found->has_value()) return **found;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  ScratchMachine machine_;
};

TEST_F(CorvantaTest, EveryParameterTextIsRecordedUnderItsMode) {
  struct Case {
    const char* arguments;
    const char* mode;
    Json words;
  };
  // The mode is the leading double-dash option without its dashes. Any other first word, or none,
  // records start. The words are the arguments split at spaces, and an empty line gives an empty
  // array.
  const Case cases[] = {
      {"--backup-ai-tool-configs", "backup-ai-tool-configs", {"--backup-ai-tool-configs"}},
      {"--backup-ai-tool-configs --legacy-upgrade",
       "backup-ai-tool-configs",
       {"--backup-ai-tool-configs", "--legacy-upgrade"}},
      {"--setup-ai-tool-shortcut chatgpt_codex",
       "setup-ai-tool-shortcut",
       {"--setup-ai-tool-shortcut", "chatgpt_codex"}},
      {"--uninstall --restore-ai-tool-configs",
       "uninstall",
       {"--uninstall", "--restore-ai-tool-configs"}},
      {"install_codex", "start", {"install_codex"}},
      {"/menu", "start", {"/menu"}},
      {"/auto", "start", {"/auto"}},
      {"", "start", Json::array()},
  };
  // All cases run one after another before the record is read, so recorded[i] pairs with cases[i]
  // only by order.
  for (const Case& c : cases) EXPECT_EQ(run(c.arguments), 0u) << c.arguments;

  const auto recorded = calls();
  // Stops before indexing if the count differs, so a missing record cannot shift every later
  // comparison.
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(recorded[i].function, cases[i].mode) << cases[i].arguments;
    EXPECT_EQ(recorded[i].arguments, cases[i].words) << cases[i].arguments;
    EXPECT_EQ(recorded[i].module, kProgram);
  }
}

TEST_F(CorvantaTest, ExitCodesComeFromTheMachinePerMode) {
  // The top-level exit_code applies to modes without their own entry, so install_codex, which runs
  // as start, exits with 7. The -1 for backup comes back as 0xFFFFFFFF because exit codes are
  // unsigned 32-bit.
  machine_.set("standins", {{"corvanta",
                             {{"exit_code", 7},
                              {"modes",
                               {{"uninstall", {{"exit_code", 0x80004005u}}},
                                {"backup-ai-tool-configs", {{"exit_code", -1}}}}}}}});
  EXPECT_EQ(run("install_codex"), 7u);
  EXPECT_EQ(run("--uninstall"), 0x80004005u);
  EXPECT_EQ(run("--backup-ai-tool-configs"), 0xFFFFFFFFu);
  // Each run is recorded once, whatever exit code it ends with.
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(CorvantaTest, TheMainWindowShowsWhileItRunsAndACloseEndsIt) {
  // A run_ms of -1 for the start mode is relied on to keep the process up until the close is
  // posted.
  machine_.set("standins", {{"corvanta", {{"modes", {{"start", {{"run_ms", -1}}}}}}}});
  auto child = knt::test::start_program(kProgram, "install_codex");
  const auto window = wait_for_window();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->pid, child.pid());
  EXPECT_EQ(window->title, "Corvanta");

  // A posted close must end the program with exit code 0, and its window must be gone afterwards.
  ASSERT_TRUE(platform::windows::post_message(window->hwnd, platform::windows::kWmClose).ok());
  EXPECT_EQ(knt::test::wait_for_exit(child), 0u);
  // The lookup itself must succeed and find nothing, so an error cannot pass for an absent window.
  auto after = platform::windows::find_window("CorvantaWnd", std::nullopt);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
}

// The end signals are close requests too: SIGTERM (the system's end), SIGINT and SIGHUP (the
// terminal's interrupt and hang-up) end the program as its window's close does, never at once.
TEST_F(CorvantaTest, AnEndSignalEndsItAsACloseDoes) {
  machine_.set("standins", {{"corvanta", {{"modes", {{"start", {{"run_ms", -1}}}}}}}});
  // Each signal gets a new child, and SCOPED_TRACE labels any failure with the signal number.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    auto child = knt::test::start_program(kProgram, "install_codex");
    // Waits for the window so the signal reaches a program that is fully up; exit code 0 then
    // shows it closed as a close request does rather than dying by the signal.
    ASSERT_TRUE(wait_for_window().has_value());
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), signal_number), 0);
    EXPECT_EQ(knt::test::wait_for_exit(child), 0u);
    auto after = platform::windows::find_window("CorvantaWnd", std::nullopt);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value()) << "the window went with the program";
  }
}

}  // namespace
