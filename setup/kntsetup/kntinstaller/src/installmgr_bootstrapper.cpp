// The WebView2 bootstrapper as a file: written from resource 251 into a fresh private folder,
// started with "/silent /install", deleted with its folder afterwards.
#include <fmt/format.h>

#include "installmgr_webview2.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/pending_renames.h"
#include "platform/process.h"
#include "platform/process_id.h"
#include "platform/temp_path.h"
#include "platform/text.h"
#include "source_log.h"
#include "temp_program.h"

namespace kntsetup::installer {
namespace {

// The exit code given to the bootstrapper's process tree when it is ended after the wait limit.
constexpr uint32_t kEndedExitCode = 1;
// After the tree is ended, the wait for the process to go away is capped at 10 seconds.
constexpr std::chrono::milliseconds kReapLimit{10000};

// The file name carries the process id and the attempt number, so retries and other installer
// processes do not clash over one name. On failure, the error carries the failing step's code with
// a "creating" or "writing" context.
platform::Result<std::string> WriteBootstrapper(const std::string& folder, int attempt,
                                                std::span<const uint8_t> bytes) {
  const std::string path = fmt::format("{}\\LumivaneWebView2Setup_{}_{}.exe", folder,
                                       platform::current_process_id(), attempt);
  const auto size = static_cast<unsigned long>(bytes.size());
  // The callback logs the write just before it starts. An empty result means the file was created,
  // written and flushed.
  auto failure = WriteProgramFile(path, bytes, [&] {
    INSTALLMGR_LOG(L"[WebView2] Writing bootstrapper resource to temporary file: path=%ls, "
                   L"bytes=%lu.",
                   WIDE_ARG(path), size);
  });
  if (!failure) {
    INSTALLMGR_LOG(L"[WebView2] Bootstrapper extraction completed: path=%ls, bytes=%lu.",
                   WIDE_ARG(path), size);
    return path;
  }
  const auto code = static_cast<unsigned long>(failure->code);
  switch (failure->step) {
    case WriteStep::Create:
      INSTALLMGR_LOG(L"[WebView2] CreateFileW for temporary bootstrapper failed: path=%ls, "
                     L"error=%lu.",
                     WIDE_ARG(path), code);
      // Creation failed, so there is no file to delete and the function returns straight away.
      return platform::make_error(failure->code, "creating " + path);
    case WriteStep::Write:
      INSTALLMGR_LOG(L"[WebView2] WriteFile failed: remainingBytes=%lu, writtenBytes=%lu, "
                     L"error=%lu.",
                     size, 0ul, code);
      break;
    case WriteStep::Flush:
      INSTALLMGR_LOG(L"[WebView2] FlushFileBuffers failed: path=%ls, error=%lu.", WIDE_ARG(path),
                     code);
      break;
  }
  // The file was written under a temporary name, which the failed write already removed.
  INSTALLMGR_LOG(L"[WebView2] Bootstrapper extraction failed; deleting partial file: path=%ls, "
                 L"error=%lu.",
                 WIDE_ARG(path), code);
  (void)platform::file_ops::delete_file(path);
  return platform::make_error(failure->code, "writing " + path);
}

}  // namespace

// Goes from the embedded resource to the temp folder, then to a private run folder, then to the
// written file. Each failure is logged and returned as it is. When the write fails, the run folder
// is removed again so no empty folder is left behind.
platform::Result<std::string> ExtractWebView2Bootstrapper(int attempt) {
  INSTALLMGR_LOG(L"[WebView2] Extract bootstrapper begin: resourceId=%u, resourceType=RCDATA.",
                 kBootstrapperResourceId);
  auto bytes = LoadRawDataResource(kBootstrapperResourceId);
  if (!bytes) {
    // A missing resource and other load errors get different log lines. Both return the load
    // error.
    if (bytes.code() == platform::win32::kResourceNameNotFound) {
      INSTALLMGR_LOG(L"[WebView2] Loading embedded bootstrapper resource failed.");
    } else {
      INSTALLMGR_LOG(L"[WebView2] Embedded bootstrapper resource data is invalid: address=%p, "
                     L"bytes=%lu.",
                     static_cast<const void*>(nullptr), 0ul);
    }
    return bytes.error();
  }
  auto temp = TemporaryFolder();
  if (!temp) {
    // The logged length is worked out again from the platform temp path, in UTF-16 units plus the
    // terminator.
    INSTALLMGR_LOG(L"[WebView2] GetTempPathW failed: returnedLength=%lu, error=%lu.",
                   static_cast<unsigned long>(
                       platform::text::utf8_to_utf16(platform::temp_path()).size() + 1),
                   static_cast<unsigned long>(temp.code()));
    return temp.error();
  }
  INSTALLMGR_LOG(L"[WebView2] Embedded bootstrapper resource loaded: bytes=%lu, "
                 L"tempDirectory=%ls.",
                 static_cast<unsigned long>(bytes->size()), WIDE_ARG(*temp));
  auto folder = CreateRunFolder(*temp, "LumivaneWebView2_");
  if (!folder) {
    INSTALLMGR_LOG(L"[WebView2] Creating a private folder for the bootstrapper failed: "
                   L"parent=%ls, error=%lu.",
                   WIDE_ARG(*temp), static_cast<unsigned long>(folder.code()));
    return folder.error();
  }
  auto path = WriteBootstrapper(*folder, attempt, *bytes);
  // The result of removing the folder is ignored, and the write error is what gets returned.
  if (!path) (void)platform::file_ops::remove_directory(*folder);
  return path;
}

// The path is quoted in the command line, so a temp folder with spaces still works. The result is
// the bootstrapper's exit code, or an error when the start fails or the wait runs past the limit.
platform::Result<uint32_t> RunWebView2Bootstrapper(const std::string& path,
                                                   std::chrono::milliseconds limit) {
  const std::string command_line = fmt::format("\"{}\" /silent /install", path);
  INSTALLMGR_LOG(L"[WebView2] Launch bootstrapper begin: application=%ls, commandLine=%ls.",
                 WIDE_ARG(path), WIDE_ARG(command_line));
  auto child = platform::process::start({.application = path, .command_line = command_line});
  if (!child) {
    INSTALLMGR_LOG(L"[WebView2] CreateProcessW failed: error=%lu.",
                   static_cast<unsigned long>(child.code()));
    return child.error();
  }
  const auto pid = static_cast<unsigned long>(child->pid());
  INSTALLMGR_LOG(L"[WebView2] Bootstrapper process created: processId=%lu; waiting for "
                 L"completion.",
                 pid);
  // When the wait fails, the log records the timeout value as the wait result, whatever the error
  // was.
  auto exit_code = child->wait(limit);
  if (!exit_code) {
    INSTALLMGR_LOG(L"[WebView2] WaitForSingleObject failed: waitResult=%lu, error=%lu.",
                   static_cast<unsigned long>(platform::win32::kWaitTimeout),
                   static_cast<unsigned long>(exit_code.code()));
    // Past the limit the bootstrapper (and whatever it started) is ended, so that its file can
    // be deleted and a later attempt starts clean.
    if (auto process = platform::process::ProcessHandle::open(child->pid())) {
      (void)process->terminate_tree(kEndedExitCode);
    }
    (void)child->wait(kReapLimit);
    // The wait's error is returned, not the outcome of ending the process tree.
    return exit_code.error();
  }
  INSTALLMGR_LOG(L"[WebView2] Bootstrapper process exited: processId=%lu, exitCode=%lu.", pid,
                 static_cast<unsigned long>(*exit_code));
  return *exit_code;
}

// Deletes the file and then its folder. A file that cannot be deleted now is scheduled, together
// with its folder, for deletion at the next reboot. An empty path does nothing.
void DeleteWebView2Bootstrapper(const std::string& path) {
  if (path.empty()) {
    INSTALLMGR_LOG(L"[WebView2] Temporary bootstrapper cleanup skipped: path is empty.");
    return;
  }
  // The folder is worked out from the path before anything is deleted, so it is still known for
  // the reboot schedule.
  const std::string folder = platform::path::parent(path);
  INSTALLMGR_LOG(L"[WebView2] Deleting temporary bootstrapper: path=%ls.", WIDE_ARG(path));
  auto deleted = platform::file_ops::delete_file(path);
  if (deleted) {
    INSTALLMGR_LOG(L"[WebView2] Temporary bootstrapper deleted immediately.");
    (void)platform::file_ops::remove_directory(folder);
    return;
  }
  INSTALLMGR_LOG(L"[WebView2] DeleteFileW failed: error=%lu; scheduling deletion after reboot.",
                 static_cast<unsigned long>(deleted.code()));
  auto scheduled = platform::pending_renames::delete_at_reboot(path);
  if (scheduled) {
    INSTALLMGR_LOG(L"[WebView2] Temporary bootstrapper scheduled for deletion after reboot.");
    // The folder goes after the file, once it is empty.
    (void)platform::pending_renames::delete_at_reboot(folder);
  } else {
    INSTALLMGR_LOG(L"[WebView2] MoveFileExW delayed deletion failed: error=%lu.",
                   static_cast<unsigned long>(scheduled.code()));
  }
}

}  // namespace kntsetup::installer
