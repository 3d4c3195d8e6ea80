// Whole programs on a fresh machine root: the installer placed in the user's Downloads folder
// under the file name a test gives it and run as a real process, the scripted AI-tool helper's
// plan, the listener window, the uninstaller's script host, and readers for what the programs left
// in the machine (registry in the installer's 32-bit view, files, stand-in calls, the install
// log, message boxes).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/call_record.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/temp_path.h"
#include "platform/windows.h"
#include "support/scratch_machine.h"

namespace knt::e2e {

namespace fs = std::filesystem;
namespace reg = platform::registry;

inline constexpr const char* kProductKey = "SOFTWARE\\Corvanta";
inline constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRuntimeKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr uint32_t kInstallOkMessage = 3014;

// A whole install of the product with the sanitizers takes seconds; this bounds a run that hangs.
inline constexpr std::chrono::minutes kProgramLimit{5};

inline std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A text as the call record shows it (JSON).
inline std::string q(const std::string& text) { return nlohmann::json(text).dump(); }

class E2eTest : public ::testing::Test {
 protected:
  explicit E2eTest(const nlohmann::json& settings = nlohmann::json::object()) : machine_(settings) {}
  ~E2eTest() override {
    if (listener_ != 0) (void)platform::windows::destroy_window(listener_);
  }

  std::string profile() { return platform::env::get("USERPROFILE").value_or("C:\\Users\\User"); }
  std::string local_app_data() { return platform::env::get("LOCALAPPDATA").value_or("?"); }
  // Where a fresh install goes.
  std::string default_folder() { return local_app_data() + "\\Programs\\Corvanta"; }

  // Places a built program at a Windows path of the machine (a hard link when the file systems
  // allow it, the installer being large; a copy otherwise).
  void place(const fs::path& built, const std::string& windows_path) {
    const fs::path target = machine_.host(windows_path);
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::remove(target, ec);
    fs::create_hard_link(built, target, ec);
    if (ec) fs::copy_file(built, target, fs::copy_options::overwrite_existing);
  }

  // Runs a program of the machine with `arguments`; its exit code (0xFFFFFFFF when it could
  // not be started or did not end within the limit).
  uint32_t run_program(const std::string& windows_path, const std::string& arguments) {
    auto child = platform::process::start({.command_line = "\"" + windows_path + "\" " + arguments,
                                           .std_in = platform::process::Stdio::Null,
                                           .std_out = platform::process::Stdio::Null,
                                           .std_err = platform::process::Stdio::Inherit});
    if (!child) {
      ADD_FAILURE() << "starting " << windows_path << ": " << child.error().message;
      return 0xFFFFFFFF;
    }
    auto ended = child->wait(kProgramLimit);
    if (!ended) {
      ADD_FAILURE() << windows_path << " did not end: " << ended.error().message;
      if (auto handle = platform::process::ProcessHandle::open(child->pid())) {
        (void)handle->terminate(1);
      }
      return 0xFFFFFFFF;
    }
    return *ended;
  }

  // The installer, downloaded as `file_name`, run with `arguments`.
  uint32_t run_installer(const std::string& file_name, const std::string& arguments) {
    const std::string path = profile() + "\\Downloads\\" + file_name;
    place(KNT_E2E_INSTALLER, path);
    return run_program(path, arguments);
  }
  // A silent run, reporting to the listener window.
  uint32_t install_silently(const std::string& file_name = "Setup.exe",
                            const std::string& more = "") {
    std::string arguments = "/InstallSlience true /InstallListenWnd " + std::to_string(listener());
    if (!more.empty()) arguments += " " + more;
    return run_installer(file_name, arguments);
  }

  // The uninstaller's script host, run from the temporary folder on the install folder.
  uint32_t run_uninstall(const std::string& folder, const std::vector<std::string>& extra = {}) {
    const std::string path = platform::temp_path() + "CorvantaUninstall\\Uninstall.exe";
    place(KNT_E2E_UNINSTALL_HOST, path);
    std::vector<std::string> words = {folder};
    words.insert(words.end(), extra.begin(), extra.end());
    return run_program(path, platform::process::join_command_line(words));
  }

  // What the scripted helper prints and how it ends.
  void plan_helper(const nlohmann::json& plan) {
    const fs::path file = machine_.host("C:\\ProgramData\\ScriptedHelper\\plan.json");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << plan.dump();
  }
  // A helper run that installs the tool: a stage line and exit code 0.
  void plan_helper_success() { plan_helper({{"stdout", "S\t2\t100\n"}, {"exit_code", 0}}); }

  // A WebView2 runtime the install manager accepts, so the bootstrapper is not needed.
  void register_runtime(const std::string& version = "130.0.2849.80",
                        reg::Root root = reg::Root::CurrentUser) {
    set_value(root, kRuntimeKey, "pv", reg::Value::string(version));
  }

  // machine.json "standins".<name>; earlier stand-ins of the test keep their settings.
  void set_standin(const std::string& name, const nlohmann::json& settings) {
    standins_[name] = settings;
    machine_.set("standins", standins_);
  }

  // The window that hears about a successful silent install (a window of this process).
  platform::windows::Hwnd listener() {
    if (listener_ == 0) {
      auto window = platform::windows::create_window("InstallListener", "listener");
      EXPECT_TRUE(window) << window.error().message;
      if (window) listener_ = *window;
    }
    return listener_;
  }
  std::vector<uint32_t> listener_messages() {
    std::vector<uint32_t> out;
    auto taken = platform::windows::take_messages(listener());
    if (!taken) return out;
    for (const auto& message : *taken) out.push_back(message.message);
    return out;
  }

  fs::path host(const std::string& windows_path) { return machine_.host(windows_path); }
  bool exists(const std::string& windows_path) { return fs::exists(host(windows_path)); }

  // Registry as the 32-bit installer sees it.
  std::optional<reg::Value> value(reg::Root root, const std::string& key, const std::string& name) {
    auto found = reg::query_value({root, key}, name, reg::View::Wow32);
    if (!found) return std::nullopt;
    return *found;
  }
  std::optional<std::string> text_value(reg::Root root, const std::string& key,
                                        const std::string& name) {
    auto found = value(root, key, name);
    if (!found || !found->as_string()) return std::nullopt;
    return *found->as_string();
  }
  std::optional<uint32_t> dword_value(reg::Root root, const std::string& key,
                                      const std::string& name) {
    auto found = value(root, key, name);
    if (!found || !found->as_dword()) return std::nullopt;
    return *found->as_dword();
  }
  void set_value(reg::Root root, const std::string& key, const std::string& name,
                 const reg::Value& data) {
    ASSERT_TRUE(reg::create_key({root, key}, reg::View::Wow32));
    ASSERT_TRUE(reg::set_value({root, key}, name, data, reg::View::Wow32));
  }
  bool key_exists(reg::Root root, const std::string& key) {
    auto found = reg::key_exists({root, key}, reg::View::Wow32);
    return found && *found;
  }

  // The calls a stand-in recorded, "function(arguments)" each, oldest first.
  std::vector<std::string> calls(const std::string& standin, const std::string& function = {}) {
    std::vector<std::string> out;
    platform::calls::Filter filter{.standin = standin};
    if (!function.empty()) filter.function = function;
    auto listed = platform::calls::list(filter);
    if (!listed) return out;
    for (const auto& call : *listed) out.push_back(platform::calls::format(call));
    return out;
  }
  // The same once `count` of them have arrived (programs started without a wait record theirs a
  // moment after the installer ends); gives up after a minute.
  std::vector<std::string> await_calls(const std::string& standin, std::size_t count) {
    std::vector<std::string> seen;
    for (int attempt = 0; attempt < 600; ++attempt) {
      seen = calls(standin);
      if (seen.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  }

  // Every dated install log of the temporary folder.
  std::string install_log() {
    std::string text;
    const fs::path temp = host(platform::temp_path());
    if (!fs::is_directory(temp)) return text;
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (entry.path().filename().string().starts_with("Install_")) text += read_bytes(entry.path());
    }
    return text;
  }
  std::string debug_log() { return read_bytes(machine_.root() / "debug.log"); }
  std::string dialogs_log() { return read_bytes(machine_.root() / "dialogs.log"); }

  knt::test::ScratchMachine machine_;
  nlohmann::json standins_ = nlohmann::json::object();
  platform::windows::Hwnd listener_ = 0;
};

}  // namespace knt::e2e
