/*
 * Runs the windowed install. It loads the skin archive from resources, opens a display, starts
 * statistics with the union id from the registry, shows the install dialog and runs the message
 * loop until the dialog closes. Without a skin it returns 0 before anything else. Without a
 * display it ends the kit and returns kNoDisplayExitCode. After the dialog's scope ends, the
 * provider is cleared, statistics are shut down, the log is scheduled for deletion and the kit
 * ends, whether or not the window was created.
 */
#include "window_run.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "dlginstall.h"
#include "platform/dialogs.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "rjbase/rjbaselog.h"
#include "rjstatmodule.h"
#include "silent_run.h"
#include "uikit/dialogs.h"
#include "uikit/window.h"

namespace kntsetup::installer {
namespace {

#define WINDOW_RUN_LOG(...) \
  rjbase::LogInfo("[kntinstaller {}: {}] {}", __func__, __LINE__, fmt::format(__VA_ARGS__))

// Hands the skin to the kit; false (after a debugger line) when it is missing or unusable.
bool load_skin() {
  auto bytes = platform::resources::find("ZIP", platform::resources::numeric_name(kSkinResourceId));
  if (!bytes || bytes->empty()) {
    platform::dialogs::debug_output(
        fmt::format("FindResource ZIP {} failed: {}", kSkinResourceId,
                    bytes ? 0u : bytes.code()));
    return false;
  }
  if (auto set = uikit::app::set_resource_zip(*bytes, ""); !set) {
    platform::dialogs::debug_output(fmt::format("skin archive unusable: {}", set.error().message));
    return false;
  }
  return true;
}

void shut_down_statistics() {
  // Release runs even when there is no instance.
  if (auto statistics = RJStatModule::Instance()) statistics->Shutdown();
  RJStatModule::Release();
}

}  // namespace

uint32_t ReadUnionIdFromRegistry(uint32_t& value) {
  auto read = platform::registry::query_value(
      {platform::registry::Root::CurrentUser, "SOFTWARE\\Corvanta"}, "UnionId");
  if (!read) return read.code();
  // At most four bytes, whatever the stored type.
  uint32_t number = 0;
  // Fewer stored bytes leave the high bytes zero, so two bytes 0x34 0x12 read as 0x1234.
  std::memcpy(&number, read->data.data(), std::min<size_t>(read->data.size(), sizeof(number)));
  value = number;
  return 0;
}

uint32_t WindowRunUnionId() {
  uint32_t value = 0;
  // A failed read or a value under 100 gives kDefaultUnionId, so a stored 42 gives the default.
  if (ReadUnionIdFromRegistry(value) != 0 || value < 100) return kDefaultUnionId;
  return value;
}

int RunWindowInstall(const WindowRunContext& context) {
  if (!load_skin()) return 0;
  if (auto display = uikit::app::open_display(); !display) {
    std::fprintf(stderr, "KNTInstaller: the install window needs a display: %s\n",
                 display.error().message.c_str());
    WINDOW_RUN_LOG("no display: {}", display.error().message);
    uikit::app::term();
    return kNoDisplayExitCode;
  }
  const uint32_t union_id = WindowRunUnionId();
  // The empty version makes Init use the installer's file version. A failed Init does not stop the
  // window.
  if (auto statistics = RJStatModule::Instance()) {
    (void)statistics->Init(context.app_id, union_id, "", kStatDispatchHost);
  }
  uikit::install_window_dialogs();
  int exit_code = 0;
  {
    // The dialog is scoped so that it is destroyed before the provider is cleared and statistics
    // shut down.
    CDlgInstall dialog({.state = context.state,
                        .manager = context.manager,
                        .listener = context.listener,
                        .union_id = union_id});
    if (auto created = dialog.create(""); !created) {
      std::fprintf(stderr, "KNTInstaller: the install window could not be created: %s\n",
                   created.error().message.c_str());
      WINDOW_RUN_LOG("window not created: {}", created.error().message);
      // A window that can't be created ends with the same code as a missing display.
      exit_code = kNoDisplayExitCode;
    } else {
      WINDOW_RUN_LOG("install window shown");
      (void)uikit::app::message_loop();
      WINDOW_RUN_LOG("install window closed with code {}", dialog.close_code());
    }
  }
  // Clearing the provider comes before the statistics shutdown and the kit's termination.
  platform::dialogs::set_provider(nullptr);
  shut_down_statistics();
  ScheduleLogDeletion(context.log_path);
  uikit::app::term();
  return exit_code;
}

}  // namespace kntsetup::installer
