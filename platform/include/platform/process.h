// Processes as Windows programs see them: a program named by a Windows path, started with a
// Windows command line (split into argv by the CommandLineToArgvW rules, never through a shell),
// 32-bit exit codes, lookup by image name or path, a polite close request and termination.
// Each child runs in its own process group so that a whole tree can be ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform {

// ExitProcess for programs of ours: records the full 32-bit exit code for the parent under the
// machine root, then exits (the host status carries only the low 8 bits). Any thread may call it:
// while other threads still run, the process ends without running static destructors (stdio
// flushed first), so nothing is destroyed under a thread that is still using it.
[[noreturn]] void exit_process(uint32_t code);

}  // namespace platform

namespace platform::process {

using Pid = uint32_t;
using std::chrono::milliseconds;
inline constexpr milliseconds kInfinite{-1};

// CommandLineToArgvW: the first word ends at the next quote (when it starts with one) or at the
// first space or tab; the other words follow the backslash and quote rules. An empty text gives
// no words.
std::vector<std::string> split_command_line(std::string_view command_line);
// Quotes one word so that split_command_line gives it back unchanged.
std::string quote_argument(std::string_view word);
// The words quoted and joined with single spaces.
std::string join_command_line(const std::vector<std::string>& words);
// GetCommandLineW of this process: the Windows command line it was started with, or its argv
// quoted and joined when it was not started through this facility.
std::string current_command_line();

// How a standard handle of the child is set up. Inherit is the parent's console handle: a
// windowed parent has none, and its child gets the null device instead (console.h).
enum class Stdio { Inherit, Pipe, Null };

struct LaunchOptions {
  // The program as a Windows path; empty: the first word of the command line. A name without a
  // folder is searched in the working folder, the Windows system folders and %Path%; ".exe" is
  // added to a name without an extension.
  std::string application{};
  std::string command_line{};    // the whole Windows command line, the program's word included
  std::string working_folder{};  // a Windows path; empty: the caller's own
  Stdio std_in = Stdio::Inherit;
  Stdio std_out = Stdio::Inherit;
  Stdio std_err = Stdio::Inherit;
  // Started as the user of the desktop session: the current user, or the user who ran sudo when
  // this process runs as root under sudo.
  bool as_desktop_user = false;
  // Variables set (or replaced) for the child only, on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> environment{};
};

// GetShellWindow's question: whether the user's desktop shell runs. True unless machine.json sets
// "desktop_shell" to false (a machine whose programs run as a service, without a session).
bool desktop_shell_running();

// The Windows path of the program that `options` would start (2 when it cannot be found).
Result<std::string> resolve_program(const LaunchOptions& options);

enum class OutputPipe { Out, Err };

// A started child. The object owns its pipes; dropping it without a wait leaves the program
// running (as closing a process handle does) and the facility reaps it later.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  Pid pid() const { return pid_; }
  // Waits for the end; `timeout` negative waits forever. Error 258 when the time ran out. The
  // exit code is the program's 32-bit code when it recorded one, else the host status mapped
  // to a Windows code (a crash is 0xC0000005, a kill without a code 0xC000013A).
  Result<uint32_t> wait(milliseconds timeout = kInfinite);
  std::optional<uint32_t> exit_code() const { return exit_code_; }

  // Pipes (only for the handles started with Stdio::Pipe; others fail with 6).
  Status write_stdin(std::string_view bytes);
  void close_stdin();
  // Reads what is available, blocking until at least one byte or the end (0).
  Result<size_t> read_stdout(std::span<char> buffer);
  Result<size_t> read_stderr(std::span<char> buffer);
  // Appends what both output pipes hold right now without blocking; true once both have ended
  // (or were not made). Lets a caller that polls the child keep its pipes from filling up.
  Result<bool> read_available(std::string* out, std::string* err);
  // Reads both output pipes to their end, then waits for the program.
  Result<uint32_t> collect_output(std::string* out, std::string* err,
                                  milliseconds timeout = kInfinite);
  // The pipe whose read failed in read_available, if one did.
  std::optional<OutputPipe> failed_pipe() const { return failed_pipe_; }

 private:
  friend Result<Child> start(const LaunchOptions& options);
  Child(Pid pid, int pidfd, int in, int out, int err);
  void close_pipes();
  void release();

  Pid pid_ = 0;
  int pidfd_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::optional<uint32_t> exit_code_;
  std::optional<OutputPipe> failed_pipe_;
};

// CreateProcessW with the options above.
Result<Child> start(const LaunchOptions& options);

// One process of the machine, as a process snapshot lists it.
struct ProcessEntry {
  Pid pid = 0;
  Pid parent_pid = 0;
  // The base name of the running image ("Setup-Helper-Long-Name.exe"), not cut short.
  std::string exe_file;
  // The image as a Windows path when it lies under the machine root, else empty.
  std::string image_path;
  std::filesystem::path host_image;  // the image on the host
};

// Every process whose image can be read, in ascending id order. Other users' processes whose
// image cannot be read are listed with an empty exe_file.
std::vector<ProcessEntry> snapshot();
// The ids of the processes whose image base name equals `exe_file` without case.
std::vector<Pid> find_by_name(std::string_view exe_file);
// The ids of the processes running the image at the Windows path `image_path`.
std::vector<Pid> find_by_path(std::string_view image_path);
// GetProcessImageFileName as a Windows path (87 for an unknown process, 5 when it cannot be read,
// 3 when the image lies outside the machine).
Result<std::string> image_path(Pid pid);
// True while the process runs (an ended process waiting for its parent does not run).
bool is_running(Pid pid);

// The signal that a close message posted or sent to one of a program's windows brings it
// (ProcessHandle::request_close): a real-time signal, SIGRTMIN plus a fixed offset, queued with
// kCloseMessageSignalValue. A channel of its own: a standard signal is pending once, so a close
// carried on SIGTERM would merge with the system's SIGTERM and one of the two would be lost.
int close_message_signal();
// The queued value that a close message's signal carries.
inline constexpr int kCloseMessageSignalValue = 0x574D4331;

// An opened process (OpenProcess): it keeps naming the same process even when its id is reused.
class ProcessHandle {
 public:
  // 87 for an id that names no process, 5 when the process cannot be opened.
  static Result<ProcessHandle> open(Pid pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  Pid pid() const { return pid_; }
  // Waits for the end; Error 258 when the time ran out. An ended process is success at once.
  Status wait(milliseconds timeout);
  bool has_ended() const;
  // Why a close is asked: the system ends the program, or a close message was posted or sent to
  // one of its windows (platform/windows.h), which the program also finds among its messages.
  enum class CloseAsk { System, WindowMessage };
  // Asks the program to close: the system's end is SIGTERM; a window message's close is
  // close_message_signal(), so a program that reads its window messages itself tells the two
  // apart and gets both. A program that takes no close_message_signal() (neither catches it
  // nor blocks it in every thread, so it would die of it) gets the window message's close as a
  // SIGTERM marked with kCloseMessageSignalValue instead, as before that signal existed.
  Status request_close(CloseAsk why = CloseAsk::System);
  // TerminateProcess: records `exit_code` for whoever waits on the process, then kills it.
  Status terminate(uint32_t exit_code);
  // Ends the process, its process group and every descendant, each with `exit_code`.
  Status terminate_tree(uint32_t exit_code);

 private:
  ProcessHandle(Pid pid, int pidfd, uint64_t start_time);
  Pid pid_ = 0;
  int pidfd_ = -1;
  uint64_t start_time_ = 0;
};

}  // namespace platform::process
