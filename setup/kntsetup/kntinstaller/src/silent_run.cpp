#include "silent_run.h"

#include <fmt/format.h>

#include "aitoolinstall.h"
#include "install_folder.h"
#include "installmgr_webview2.h"
#include "kntscriptengine/fatal_exit_code.h"
#include "platform/dialogs.h"
#include "platform/pending_renames.h"
#include "rjbase/rjbaselog.h"
#include "script_globals.h"

namespace kntsetup::installer {
namespace {

#define SILENT_LOG(...) \
  rjbase::LogInfo("[kntinstaller {}: {}] {}", __func__, __LINE__, fmt::format(__VA_ARGS__))

// Runs the helper on its worker thread and waits for it; the helper's result, 4 when the worker
// could not be started.
int InstallAiTool(const AiToolConfigArgs& args) {
  auto worker = StartAiToolInstallWorker(
      {.window = 0, .union_id = args.union_id, .app_id = args.app_id, .version = args.version});
  if (!worker) {
    SILENT_LOG("the AI-tool worker could not be started");
    return kHelperFailure;
  }
  return worker->Wait();
}

}  // namespace

void ScheduleLogDeletion(const std::string& log_path) {
  // Windows keeps every request, so each run would add one more delete of the same log: one that
  // already waits is kept, looked for and recorded in one step.
  if (auto scheduled = platform::pending_renames::delete_at_reboot_once(log_path); !scheduled) {
    SILENT_LOG("{} is not scheduled for deletion: {}", log_path, scheduled.error().message);
  }
}

int RunSilentInstall(const SilentRunContext& context) {
  lua_State* L = context.state;
  CInstallMgr& manager = *context.manager;
  SetGlobalFlag(L, "global_ss_install", true);
  // No one answers the fatal script dialog's meaning in a silent run: the exit code must.
  SetFatalErrorExitCode(L, kSilentInstallFailed);
  platform::dialogs::debug_output("global_ss_install==true ~!");
  platform::dialogs::debug_output("start ss install!");
  // The folder as Windows reads it ("C:\Dots..." is "C:\Dots"), so that the uninstall entry, the
  // shortcuts and the log name the folder the script makes.
  SetGlobalText(L, "InstallPath", FolderAsWindowsReads(GlobalText(L, "global_install_path")));
  SILENT_LOG("silent install into {}", GlobalText(L, "InstallPath"));

  uint32_t detail = 0;
  const int prerequisite = EnsureWebView2Runtime(&detail, nullptr);
  if (prerequisite != kWebView2Ready && prerequisite != kWebView2Installed) {
    platform::dialogs::debug_output(fmt::format(
        "[InstallFlow] WebView2 prerequisite failed: result={}, detailCode={}.", prerequisite,
        detail));
    SILENT_LOG("WebView2 prerequisite failed: result={}, detailCode={}; exit code 1", prerequisite,
               detail);
    ScheduleLogDeletion(context.log_path);
    return 1;
  }
  platform::dialogs::debug_output(
      "[InstallFlow] WebView2 prerequisite is ready; starting client installation.");
  const AiToolConfigArgs args(L);

  manager.BeforeInstall();
  manager.OnInstall();
  const int helper_result = InstallAiTool(args);
  const bool succeeded = helper_result == 0;
  if (succeeded) {
    (void)SetupAiToolDesktopShortcut(L);
  } else {
    SetGlobalFlag(L, "global_ss_run", false);
  }
  SILENT_LOG("AI-tool helper result {}: the install {}", helper_result,
             succeeded ? "succeeded" : "failed");
  manager.BeforeComplete();
  manager.AfterComplete();

  if (succeeded && context.listener != 0) {
    // The listener is a window of the machine; the message waits in its queue for its owner.
    auto sent = platform::windows::post_message(context.listener, WM_INSTALL_OK, 0, 0);
    SILENT_LOG("WM_INSTALL_OK to window {}: {}", context.listener,
               sent ? "sent" : sent.error().message);
  }
  ScheduleLogDeletion(context.log_path);
  SILENT_LOG("silent run ends with exit code {}", succeeded ? 0 : 1);
  return succeeded ? 0 : 1;
}

}  // namespace kntsetup::installer
