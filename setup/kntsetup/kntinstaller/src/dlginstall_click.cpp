// The options view's two buttons: the install click with its checks, and the folder picker.
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "dlginstall.h"
#include "install_folder.h"
#include "platform/dialogs.h"
#include "platform/file_writer.h"
#include "platform/shell_folders.h"
#include "platform/text.h"
#include "platform/volume_space.h"
#include "rjbase/rjbaselog.h"
#include "rjstatmodule.h"
#include "script_globals.h"

namespace kntsetup::installer {
namespace {

namespace dialogs = platform::dialogs;

// A folder may be named by bytes that are no text (the picker hands back what it was given) or
// hold control characters (typed or pasted): the line carries such bytes escaped (\xC3, \x1B), so
// the log stays UTF-8 and one line.
#define CLICK_LOG(...)                                            \
  rjbase::LogInfo("[dlginstall {}: {}] {}", __func__, __LINE__, \
                  platform::text::escape_for_log(fmt::format(__VA_ARGS__)))

constexpr int kCsidlProgramFiles = 38;
constexpr size_t kMaxPath = 260;

// The text cut to `units` UTF-16 code units (a MAX_PATH buffer keeps 259 and the terminator).
std::string cut_to(const std::string& text, size_t units) {
  std::u16string wide = platform::text::utf8_to_utf16(text);
  if (wide.size() <= units) return text;
  wide.resize(units);
  return platform::text::utf16_to_utf8(wide);
}

bool exists(const std::string& path) { return platform::file_writer::get_attributes(path).ok(); }

std::string without_last_element(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace

void CDlgInstall::OnBtnInstallClick(const uikit::Notification&) {
  if (!edit_path_) return;
  // One install per run, whatever reaches this handler (a key, a late click, a script).
  if (install_started_) {
    CLICK_LOG("the install has started already; the click is ignored");
    return;
  }
  lua_State* L = context_.state;
  // The folder is taken as Windows reads the text ("C:\Dots..." makes "C:\Dots"): the globals
  // and the log lines name the folder made, never the text typed.
  const std::string typed = edit_path_->text();
  const std::optional<std::string> folder = MakeInstallFolder(typed);
  if (!folder) {
    CLICK_LOG("install folder refused: {}", typed);
    (void)dialogs::message_box("安装路径非法，请重新修改！", "错误", dialogs::kMbIconWarning);
    return;
  }
  const std::string& path = *folder;
  SetGlobalText(L, edit_path_->user_data().c_str(), path);
  PublishOptions();

  const std::string backup = GlobalText(L, "BackUpPath");
  if (!backup.empty()) {
    const std::optional<std::string> backup_folder = MakeDriveFolder(backup);
    if (!backup_folder) {
      CLICK_LOG("backup folder refused: {}", backup);
      (void)dialogs::message_box("备份路径非法，请重新修改！", "错误", dialogs::kMbIconWarning);
      return;
    }
    SetGlobalText(L, "BackUpPath", *backup_folder);
  }
  const uint64_t need = std::strtoull(GlobalText(L, "global_need_disk_space").c_str(), nullptr, 10);
  const auto free = platform::volume_space::free_bytes_available(path.substr(0, 2) + "\\");
  if (free && *free < need) {
    const float megabytes = static_cast<float>(need) / 1024 / 1024;
    CLICK_LOG("{} bytes free on {}, {} needed", *free, path.substr(0, 2), need);
    (void)dialogs::message_box(
        fmt::format("磁盘剩余可用空间不足,安装程序需要{:.2f}MB的空间来完成安装！", megabytes),
        "提示", dialogs::kMbIconInformation);
    return;
  }
  CLICK_LOG("install into {}", path);
  install_started_ = true;
  SwitchToInstallView();
  progress_.UpdateInstallStage(kStageWebView2Check);
  StartWebView2Thread();
  if (auto statistics = RJStatModule::Instance()) {
    const bool desktop = check_desktop_launch_ && check_desktop_launch_->selected();
    const bool autostart = check_auto_startup_ && check_auto_startup_->selected();
    (void)statistics->PostAction(desktop ? 25103 : 25104, desktop ? 1 : 0);
    (void)statistics->PostAction(autostart ? 25105 : 25106, autostart ? 1 : 0);
  }
}

void CDlgInstall::PublishOptions() {
  lua_State* L = context_.state;
  for (uikit::Control* control : find_sub_controls_by_class(init_view_, "Option")) {
    if (control->user_data().empty()) continue;
    SetGlobalFlag(L, control->user_data().c_str(), static_cast<uikit::Option*>(control)->selected());
  }
}

void CDlgInstall::OnBtnSelectPathClick(const uikit::Notification&) {
  if (!edit_path_) return;
  lua_State* L = context_.state;
  std::string start = edit_path_->text();
  if (start.empty()) start = "$global_install_path$";
  if (!exists(start)) {
    start = without_last_element(cut_to(start, kMaxPath - 1));
    if (!exists(start)) {
      start = platform::shell::special_folder(kCsidlProgramFiles).value_or("C:\\");
    }
  }
  const auto chosen = dialogs::pick_folder("", start);
  if (!chosen || chosen->empty()) return;
  const std::string base = GlobalText(L, "global_install_basepath");
  if (CheckDir(*chosen, base)) {
    edit_path_->set_text(*chosen);
  } else {
    const bool ends = chosen->ends_with("\\") || chosen->ends_with("/");
    edit_path_->set_text(*chosen + (ends ? "" : "\\") + base);
  }
  CLICK_LOG("folder picked: {} -> {}", *chosen, edit_path_->text());
}

}  // namespace kntsetup::installer
