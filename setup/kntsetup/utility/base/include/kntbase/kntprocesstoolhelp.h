// The installer's process, window and path helpers, shared by the installer application and the
// script operations. They keep no state between calls (CProcessToolHelp lives for one call of its
// user) and report failure by result; the details go to the debugger output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/windows.h"

namespace kntsetup {

// The longest text that fits the helpers' 260-character buffers, in UTF-16 code units.
inline constexpr size_t kMaxPathChars = 259;

// Expands the environment variables of `text` in place. A result longer than 259 UTF-16 code
// units does not fit the buffer: `text` is left unchanged, a debugger line says so, and the
// result is false (the installer's buffer would have held garbage).
bool ExpandEnvString(std::string& text);

// Enables or disables one privilege of the process's token. True when the token was adjusted,
// also when it does not hold the privilege; false for an unknown name.
bool EnablePrivilege(std::string_view name, bool enable);

// Asks the process's windows to close, waits up to 3 s, terminates it with exit code 0, and waits
// up to 3 s more. True when the process has ended. A pid of 0 is false at once.
bool TerminateProcessByPid(uint32_t pid);

// Process lookup for one call: a snapshot taken by the user and a map of NT device names.
class CProcessToolHelp {
 public:
  // CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS): replaces the snapshot.
  void TakeSnapshot();
  void CloseSnapshot() { snapshot_.reset(); }
  bool HasSnapshot() const { return snapshot_.has_value(); }

  // The id of the first process (in snapshot order, id 0 skipped) whose program file name equals
  // `name` without case, or -1 (also without a snapshot).
  int64_t FindProcessIdByName(std::string_view name) const;
  // Replaces the NT device of `path` (the text before its third backslash) with its drive
  // ("\Device\HarddiskVolume1\Windows\x.exe" -> "C:\Windows\x.exe"); a device without a drive
  // is removed. 1, or 0 when the drives cannot be listed.
  int NtPathToDosPath(std::string& path);

 private:
  std::optional<std::vector<platform::process::ProcessEntry>> snapshot_;
  std::map<std::string, std::string> device_map_;  // NT device name -> "C:"
};

// Terminates with exit code 10000 every process whose program file name is one of `names`
// (without case). Processes that cannot be opened are skipped; nothing is reported.
void KillProcessesByName(const std::vector<std::string>& names);

// `text` in the machine's ANSI code page; characters it lacks become '?'.
std::string AppendWideAsAnsi(std::string_view text);

// Creates the folder and every missing parent. True when created or already a folder; false
// when it, or a parent, exists as a file or cannot be made.
bool CreateDirectoryTree(std::string_view path);

// CreateDirectoryTree that also names the folder it made (or found), as Windows reads the path
// (platform::path::normalize): "C:\Dots..." makes and names "C:\Dots", "C:\a.\b " names
// "C:\a\b". Nothing when it makes none.
std::optional<std::string> MakeDirectoryTree(std::string_view path);

// "<prefix><number>", or the prefix alone for the number 0.
std::string MakeInstanceMutexName(std::string_view prefix, int number);

// The single-instance guard. When another instance holds the mutex, brings its "CDlgInstall"
// window to the front and returns the mutex (non-null). Otherwise the new mutex stays open for
// the life of the process and the result is null (also when the mutex cannot be made).
std::unique_ptr<platform::NamedMutex> CreateAppInstance(std::string_view prefix, int number);

// Starts `program` with `parameters` as the user of the desktop session, in the program's folder.
// The command line is "\"<program>\" <parameters>", split by the Windows rules. Without `wait`:
// true when started. With `wait`: waits, stores the exit code through `exit_code` (when given)
// and is true only for code 0. False when no desktop shell runs or the program cannot start.
bool RunAsDesktopUser(std::string_view program, std::string_view parameters, bool wait,
                      uint32_t* exit_code);

// Shows the window normally, raises it above the others and makes it the foreground window.
void ForceForegroundWindow(platform::windows::Hwnd hwnd);

}  // namespace kntsetup
