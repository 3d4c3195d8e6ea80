/*
 * Takes the AI-tool helper from a raw-data resource, writes it into a fresh private folder of this
 * run, starts it with piped output and supervises it to an exit code. StartAiToolInstallWorker
 * runs AiToolInstallWorker on a thread of its own, and AiToolInstallThread::Wait collects the
 * result through a shared atomic. RunAiToolHelper calls ExtractAiToolHelper, starts the process
 * and hands it to SuperviseHelper, which arms a time limit, relays standard error on a second
 * thread and reads progress and the reboot flag from standard output. The helper file and its
 * folder are deleted afterwards, at once or at the next reboot.
 */
#include "aitoolinstall.h"

#include <fmt/format.h>

#include "child_watchdog.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/pending_renames.h"
#include "platform/process_id.h"
#include "platform/temp_path.h"
#include "platform/text.h"
#include "script_globals.h"
#include "source_log.h"
#include "temp_program.h"

namespace kntsetup::installer {
namespace {

namespace process = platform::process;

// Reaping a helper that was just ended takes moments; the bound only guards against a process
// that cannot be ended.
constexpr std::chrono::milliseconds kReapLimit{10000};

// Write and flush failures delete the file at `path`; a create failure has nothing to delete. Each
// failure becomes an error carrying WriteProgramFile's code.
platform::Result<std::string> WriteHelper(const std::string& folder,
                                          std::span<const uint8_t> bytes) {
  const std::string path = folder + "\\corvanta_helper.exe";
  const auto size = static_cast<unsigned long>(bytes.size());
  AITOOL_LOG(L"[AiToolInstall] helper resource loaded: bytes=%lu, tempPath=%ls.", size,
             WIDE_ARG(path));
  auto failure = WriteProgramFile(path, bytes);
  if (!failure) {
    AITOOL_LOG(L"[AiToolInstall] helper extraction completed: path=%ls, bytes=%lu.",
               WIDE_ARG(path), size);
    return path;
  }
  const auto code = static_cast<unsigned long>(failure->code);
  if (failure->step == WriteStep::Create) {
    AITOOL_LOG(L"[AiToolInstall] CreateFileW for temporary helper failed: path=%ls, error=%lu.",
               WIDE_ARG(path), code);
  } else {
    if (failure->step == WriteStep::Write) {
      AITOOL_LOG(L"[AiToolInstall] WriteFile failed: remainingBytes=%lu, writtenBytes=%lu, "
                 L"error=%lu.",
                 size, 0ul, code);
    } else {
      AITOOL_LOG(L"[AiToolInstall] FlushFileBuffers failed: error=%lu.", code);
    }
    AITOOL_LOG(L"[AiToolInstall] helper extraction failed; deleting partial file: error=%lu.",
               code);
    (void)platform::file_ops::delete_file(path);
  }
  return platform::make_error(failure->code, "writing " + path);
}

// Ends the helper (and what it started) with exit code 4 and reaps it.
void EndHelper(process::Child& helper) {
  // When the pid cannot be opened nothing is ended, and the wait below still returns after
  // kReapLimit at the latest.
  if (auto handle = process::ProcessHandle::open(helper.pid())) {
    (void)handle->terminate_tree(kHelperFailure);
  }
  (void)helper.wait(kReapLimit);
}

// Everything between the start and the exit code: the time limit, the standard-error relay,
// the progress lines and the wait.
int SuperviseHelper(process::Child& helper, const AiToolHelperRun& run, bool& reboot) {
  const auto pid = static_cast<unsigned long>(helper.pid());
  auto handle = process::ProcessHandle::open(helper.pid());
  // Whole seconds, truncated for the log line: a limit of 1500 ms is logged as 1 s.
  const auto seconds = static_cast<unsigned long>(
      std::chrono::duration_cast<std::chrono::seconds>(run.time_limit).count());
  // The watchdog takes a handle of its own; when none can be opened, that error becomes the
  // watchdog's and the helper is ended at once.
  auto watchdog = handle ? ChildWatchdog::Arm(std::move(*handle), run.time_limit, kHelperFailure,
                                              [seconds] {
                                                AITOOL_LOG(L"[AiToolInstall] helper still running "
                                                           L"after %lu s; ending it.",
                                                           seconds);
                                              })
                         : platform::Result<ChildWatchdog>(handle.error());
  if (!watchdog) {
    AITOOL_LOG(L"[AiToolInstall] failed to start the helper's time limit: error=%lu.",
               static_cast<unsigned long>(watchdog.code()));
    EndHelper(helper);
    return kHelperFailure;
  }
  // Standard error is drained beside standard output so that neither pipe fills and stalls the
  // helper. The thread holds `helper` by reference, so it is joined before this function returns.
  auto relay = platform::thread::Thread::start(
      {.name = "helper-stderr-relay"}, [&helper] { HelperStderrRelayThread(helper); });
  if (!relay) {
    AITOOL_LOG(L"[AiToolInstall] failed to start stderr relay thread.");
    EndHelper(helper);
    return kHelperFailure;
  }
  // Reads until standard output closes; the reboot lines set `reboot` and the progress lines go to
  // run.window.
  DrainHelperStdout(helper, run.window, reboot);
  // The wait has no limit of its own: the armed watchdog ends a helper that outlives
  // run.time_limit.
  auto exit_code = helper.wait();
  if (!exit_code) {
    AITOOL_LOG(L"[AiToolInstall] GetExitCodeProcess failed: error=%lu.",
               static_cast<unsigned long>(exit_code.code()));
  }
  // An unreadable exit code counts as kHelperFailure, as does any code above kHighestHelperResult.
  const int result = MapHelperExitCode(exit_code.value_or(kHelperFailure));
  AITOOL_LOG(L"[AiToolInstall] helper exited: processId=%lu, exitCode=%lu, result=%d, "
             L"rebootRequired=%d.",
             pid, static_cast<unsigned long>(exit_code.value_or(kHelperFailure)), result,
             reboot ? 1 : 0);
  (void)relay->join();
  // Disarmed only after the exit and the relay's join, so the time limit covers the whole run.
  watchdog->Disarm();
  return result;
}

}  // namespace

AiToolConfigArgs::AiToolConfigArgs(lua_State* L) {
  // The globals are 32-bit values on Windows: narrow first, so that the floor sees what the
  // helper would get (3000000000 and 4294967296 wrap to a negative number or 0, not past it).
  const auto union_id = static_cast<int32_t>(GlobalInteger(L, "global_union_id"));
  const auto app_id = static_cast<int32_t>(GlobalInteger(L, "global_app_id"));
  // Values below 1 take the floors: a union id of -5 becomes 1, an app id of 0 becomes 50.
  this->union_id = union_id < 1 ? 1 : union_id;
  this->app_id = app_id < 1 ? 50 : app_id;
  version = GlobalText(L, "global_version");
  AITOOL_LOG(L"[AiToolInstall] config args: union_id=%d app_id=%d version=%ls", this->union_id,
             this->app_id, WIDE_ARG(version));
}

// A thread that is not joinable, or a failed join, gives kHelperFailure; otherwise the value the
// worker stored, which stays kHelperFailure when it never stored one.
int AiToolInstallThread::Wait() {
  if (!thread_.joinable()) return kHelperFailure;
  if (thread_.join()) return kHelperFailure;  // the worker failed without a result
  return result_->load();
}

std::optional<AiToolInstallThread> StartAiToolInstallWorker(AiToolHelperRun run) {
  // The result is shared by the worker and the returned handle, so it lives as long as either of
  // them.
  auto result = std::make_shared<std::atomic<int>>(kHelperFailure);
  auto thread = platform::thread::Thread::start(
      {.name = "aitool-install-worker"},
      [run = std::move(run), result] { result->store(AiToolInstallWorker(run)); });
  if (!thread) return std::nullopt;
  return AiToolInstallThread(std::move(*thread), std::move(result));
}

int AiToolInstallWorker(const AiToolHelperRun& run) {
  AITOOL_LOG(L"[AiToolInstall] background worker begin: union_id=%d app_id=%d version=%ls.",
             run.union_id, run.app_id, WIDE_ARG(run.version));
  bool reboot = false;
  const int result = RunAiToolHelper(run, reboot);
  // WM_AITOOL_DONE carries the reboot flag as 1 or 0 and the result; a failed post is ignored.
  if (run.window != 0) {
    (void)platform::windows::post_message(run.window, WM_AITOOL_DONE, reboot ? 1 : 0, result);
  }
  AITOOL_LOG(L"[AiToolInstall] background worker end: result=%d, rebootRequired=%d.", result,
             reboot ? 1 : 0);
  return result;
}

std::string AiToolHelperCommandLine(const std::string& helper_path, const AiToolHelperRun& run) {
  // For helper path C:\T\h.exe, union id 1, app id 50 and version 1.2 this gives "C:\T\h.exe"
  // --tool-id codex --union-id 1 --app-id 50 --version "1.2", with both the path and the version
  // in quotes.
  return fmt::format("\"{}\" --tool-id codex --union-id {} --app-id {} --version \"{}\"",
                     helper_path, run.union_id, run.app_id, run.version);
}

platform::Result<std::string> ExtractAiToolHelper() {
  AITOOL_LOG(L"[AiToolInstall] extract helper begin: resourceId=%u, type=RCDATA.",
             kHelperResourceId);
  auto bytes = LoadRawDataResource(kHelperResourceId);
  if (!bytes) {
    // A missing resource gets its own log line; any other load error is logged as invalid data,
    // with a null address and 0 bytes because no data came back.
    if (bytes.code() == platform::win32::kResourceNameNotFound) {
      AITOOL_LOG(L"[AiToolInstall] loading embedded helper resource failed.");
    } else {
      AITOOL_LOG(L"[AiToolInstall] embedded helper resource data is invalid: address=%p, "
                 L"bytes=%lu.",
                 static_cast<const void*>(nullptr), 0ul);
    }
    return bytes.error();
  }
  auto temp = TemporaryFolder();
  if (!temp) {
    // The logged length is worked out again from platform::temp_path(), in UTF-16 units plus one.
    AITOOL_LOG(L"[AiToolInstall] GetTempPathW failed: returnedLength=%lu, error=%lu.",
               static_cast<unsigned long>(
                   platform::text::utf8_to_utf16(platform::temp_path()).size() + 1),
               static_cast<unsigned long>(temp.code()));
    return temp.error();
  }
  // A folder of this run alone, never one found in place.
  auto folder = CreateRunFolder(*temp, "LumivaneHelper_");
  if (!folder) {
    AITOOL_LOG(L"[AiToolInstall] CreateDirectoryW for helper failed: path=%ls, error=%lu.",
               WIDE_ARG(fmt::format("{}LumivaneHelper_{}_*", *temp, platform::current_process_id())),
               static_cast<unsigned long>(folder.code()));
    return folder.error();
  }
  auto path = WriteHelper(*folder, *bytes);
  // A failed write leaves the new run folder behind, so it is removed here as well.
  if (!path) (void)platform::file_ops::remove_directory(*folder);
  return path;
}

int RunAiToolHelper(const AiToolHelperRun& run, bool& reboot) {
  // Cleared first, so a failed extraction or start reports no reboot.
  reboot = false;
  auto helper = ExtractAiToolHelper();
  if (!helper) {
    AITOOL_LOG(L"[AiToolInstall] helper extraction failed; skipping AI tool install.");
    return kHelperFailure;
  }
  const std::string command_line = AiToolHelperCommandLine(*helper, run);
  AITOOL_LOG(L"[AiToolInstall] helper command line: %ls", WIDE_ARG(command_line));
  auto child = process::start({.application = *helper,
                               .command_line = command_line,
                               .std_in = process::Stdio::Inherit,
                               .std_out = process::Stdio::Pipe,
                               .std_err = process::Stdio::Pipe});
  if (!child) {
    AITOOL_LOG(L"[AiToolInstall] CreateProcessW failed: error=%lu.",
               static_cast<unsigned long>(child.code()));
    // No process was started, so the file and its folder can go at once.
    DeleteHelperTempFile(*helper);
    return kHelperFailure;
  }
  AITOOL_LOG(L"[AiToolInstall] helper process created: processId=%lu; draining progress.",
             static_cast<unsigned long>(child->pid()));
  const int result = SuperviseHelper(*child, run, reboot);
  // Runs after the helper was reaped; if EndHelper's bounded wait gave up, the file may still be
  // in use and its deletion then waits for a reboot.
  DeleteHelperTempFile(*helper);
  return result;
}

void DeleteHelperTempFile(const std::string& path) {
  if (path.empty()) return;
  AITOOL_LOG(L"[AiToolInstall] deleting temporary helper: %ls.", WIDE_ARG(path));
  // The folder is everything before the last slash or backslash: C:\T\Run_7\h.exe gives
  // C:\T\Run_7; a bare file name gives no folder to remove.
  const size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  auto deleted = platform::file_ops::delete_file(path);
  if (deleted) {
    if (!folder.empty()) (void)platform::file_ops::remove_directory(folder);
    return;
  }
  // Only access-denied and sharing-violation errors schedule deletion at reboot; for any other
  // error the file and folder stay. The folder is queued after its file.
  if (deleted.code() == platform::win32::kAccessDenied ||
      deleted.code() == platform::win32::kSharingViolation) {
    AITOOL_LOG(L"[AiToolInstall] helper file in use; scheduling deletion after reboot.");
    (void)platform::pending_renames::delete_at_reboot(path);
    if (!folder.empty()) (void)platform::pending_renames::delete_at_reboot(folder);
  }
}

int MapHelperExitCode(uint32_t code) {
  // Codes from 0 to kHighestHelperResult pass unchanged; any larger code is logged and becomes
  // kHelperFailure.
  if (code <= kHighestHelperResult) return static_cast<int>(code);
  AITOOL_LOG(L"[AiToolInstall] unexpected helper exit code: %lu.", static_cast<unsigned long>(code));
  return kHelperFailure;
}

}  // namespace kntsetup::installer
