// The AI-tool helper runner: the installer carries corvanta_helper as raw-data resource 252,
// writes it into a fresh private folder, starts it without a window for the Codex tool, turns its
// progress lines into window messages, copies its standard-error lines into the install log,
// waits for it (within a limit), maps its exit code and deletes it again, all on a worker thread
// whose exit code is the helper's result. SetupAiToolDesktopShortcut then has the installed
// product create the tool's desktop shortcut.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "child_wait_limits.h"
#include "helper_stop.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/thread.h"
#include "platform/windows.h"

namespace kntsetup::installer {

// Window messages posted to the install window.
inline constexpr uint32_t WM_AITOOL_PROGRESS = 11036;  // wParam stage 0..4, lParam percent
inline constexpr uint32_t WM_AITOOL_DONE = 11037;      // wParam 1 when a reboot is needed, lParam result

inline constexpr uint32_t kHelperResourceId = 252;
inline constexpr int kHelperFailure = 4;  // any failure of the run itself
inline constexpr uint32_t kHighestHelperResult = 6;

// The helper's configuration from the script globals: global_union_id (below 1 becomes 1),
// global_app_id (below 1 becomes 50) and global_version.
struct AiToolConfigArgs {
  explicit AiToolConfigArgs(lua_State* L);
  int32_t union_id = 1;
  int32_t app_id = 50;
  std::string version;
};

// One helper run.
struct AiToolHelperRun {
  platform::windows::Hwnd window = 0;  // notified with the messages above; 0 for none
  int32_t union_id = 1;
  int32_t app_id = 50;
  std::string version{};
  // Past this the helper and its children are ended and the result is 4.
  std::chrono::milliseconds time_limit = kHelperWaitLimit;
  // Set by the install window: ends the helper early when the user closes the window.
  std::shared_ptr<HelperStop> stop{};
};

// The worker thread of one run. Its exit code is the helper's result.
class AiToolInstallThread {
 public:
  AiToolInstallThread(platform::thread::Thread thread, std::shared_ptr<std::atomic<int>> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  // Waits for the worker (the run's own time limit bounds it) and gives its result; 4 when the
  // worker ended without one.
  int Wait();

 private:
  platform::thread::Thread thread_;
  std::shared_ptr<std::atomic<int>> result_;
};

// Starts AiToolInstallWorker on a thread of its own; nullopt when the thread cannot start.
std::optional<AiToolInstallThread> StartAiToolInstallWorker(AiToolHelperRun run);

// The worker's body: RunAiToolHelper, then WM_AITOOL_DONE to the window (when one is given).
int AiToolInstallWorker(const AiToolHelperRun& run);

// The whole helper run; 0 to 6 as the helper reported it, 4 for any failure of the run itself.
// `reboot` tells whether the helper asked for a reboot.
int RunAiToolHelper(const AiToolHelperRun& run, bool& reboot);

// "\"<helper>\" --tool-id codex --union-id <n> --app-id <n> --version \"<version>\"".
std::string AiToolHelperCommandLine(const std::string& helper_path, const AiToolHelperRun& run);

// Writes resource 252 as "corvanta_helper.exe" into a fresh private folder of the temporary
// folder; its path, or the Windows error (1814, 1812, 122, or the failed file step).
platform::Result<std::string> ExtractAiToolHelper();

// Deletes the helper and then its folder; a file still in use (5, 32) has both scheduled for
// deletion at the next reboot. Nothing for an empty path.
void DeleteHelperTempFile(const std::string& path);

// 0 to 6 stay; any other code is logged and becomes 4.
int MapHelperExitCode(uint32_t code);

// One line of the helper's standard output (bytes as received, without the line feed): a reboot
// line "R\t<n>" sets `reboot` when n is not 0; a stage line "S\t<stage>\t<percent>" with stage 0
// to 4 posts WM_AITOOL_PROGRESS(stage, percent clamped to 0..100) to the window. Others are
// ignored.
void ProcessAiToolOutputLine(std::string_view line, platform::windows::Hwnd window, bool& reboot);

// Reads a pipe to its end in blocks of 4096 bytes and hands each complete line (the line feed
// dropped) to `line`; a last line without a line feed is handed over at the end.
using PipeRead = std::function<platform::Result<size_t>(std::span<char>)>;
void ReadPipeLines(const PipeRead& read, const std::function<void(std::string_view)>& line);

// The helper's standard output, line by line through ProcessAiToolOutputLine.
void DrainHelperStdout(platform::process::Child& helper, platform::windows::Hwnd window,
                       bool& reboot);
// The helper's standard error, line by line through LogHelperStderrLine (its own thread).
void HelperStderrRelayThread(platform::process::Child& helper);
// "[aitoolinstall helper stderr] <line>", trailing CR and LF removed; empty lines are skipped.
void LogHelperStderrLine(std::string_view line);

// Starts the installed product with "--setup-ai-tool-shortcut chatgpt_codex" as the desktop
// user and waits at most `limit`; true when it ran and ended with code 0.
bool SetupAiToolDesktopShortcut(lua_State* L,
                                std::chrono::milliseconds limit = kProductProgramWaitLimit);

}  // namespace kntsetup::installer
