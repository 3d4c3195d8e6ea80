// The setup program of an AI tool delivered as an exe (OpenCode, Hermes, DeepSeek Harness); one
// source built once per tool (KNT_SETUP_TOOL names it), and the package the configuration host
// serves. Started with the single argument "/S" it installs silently: it creates the tool's
// folder under %LOCALAPPDATA%\Programs, writes its launcher there and its uninstall entry under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall, as the tool's real setup does (the
// names the helper's installed-tool check looks for). It records the call (mode "install",
// or "rejected" for any other command line, which exits with 1639, ERROR_INVALID_COMMAND_LINE)
// with its words and its working folder.
//
// machine.json "standins"."<tool>_setup" ("opencode_setup", "hermes_setup", "ds_harness_setup"):
//   "exit_code"    the exit code (default 0); the tool is installed only for 0, 1641 and 3010
//   "version"      the DisplayVersion it registers (default "1.0.0")
//   "stdout_text"  text it writes to its standard output and error first (default none)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/call_record.h"
#include "platform/console.h"
#include "platform/current_directory.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "standin.h"

namespace {

namespace reg = platform::registry;

constexpr uint32_t kInvalidCommandLine = 1639;
constexpr const char* kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct ToolSetup {
  std::string_view id;            // KNT_SETUP_TOOL
  std::string_view settings_key;  // under machine.json "standins"
  std::string_view file_name;     // the package's own name, for the call record
  std::string_view folder;        // under %LOCALAPPDATA%\Programs
  std::string_view launcher;
  std::string_view subkey;        // of the uninstall key
  std::string_view display_name;
  std::string_view publisher;
};

constexpr ToolSetup kTools[] = {
    {"opencode", "opencode_setup", "OpenCode.exe", "OpenCode", "OpenCode.exe", "OpenCode",
     "OpenCode", "OpenCode"},
    {"hermes", "hermes_setup", "Hermes.exe", "Hermes", "Start-Hermes.exe", "Hermes", "Hermes",
     "Hermes"},
    {"ds_harness", "ds_harness_setup", "DeepSeek Harness.exe", "DeepSeek Harness",
     "DeepSeek Harness.exe", "DeepSeek Harness", "DeepSeek Harness", "DeepSeek"},
};

const ToolSetup& this_tool() {
  for (const ToolSetup& tool : kTools) {
    if (tool.id == KNT_SETUP_TOOL) return tool;
  }
  return kTools[0];
}

std::string text_setting(const nlohmann::json& own, const char* key, const char* fallback) {
  const auto it = own.find(key);
  return (it != own.end() && it->is_string()) ? it->get<std::string>() : std::string(fallback);
}

platform::Status write_launcher(const std::string& path, const ToolSetup& tool) {
  auto file = platform::create_new_file(path);
  if (!file) {
    if (file.error().code != 80) return file.error();
    // Another setup run beside this one may have removed it first.
    auto removed = platform::file_ops::remove_file(path);
    if (!removed && removed.code() != 2 && removed.code() != 3) return removed;
    file = platform::create_new_file(path);
    if (!file) return file.error();
  }
  const std::string text = std::string(tool.display_name) + " launcher stand-in\n";
  return file->write_all(std::as_bytes(std::span(text.data(), text.size())));
}

platform::Status register_tool(const ToolSetup& tool, const std::string& folder,
                               const std::string& version) {
  const std::string launcher = platform::path::join(folder, tool.launcher);
  const reg::KeyPath key{reg::Root::CurrentUser,
                         std::string(kUninstallRoot) + "\\" + std::string(tool.subkey)};
  if (auto created = reg::create_key(key); !created) return created.error();
  const std::pair<const char*, std::string> values[] = {
      {"DisplayName", std::string(tool.display_name)},
      {"Publisher", std::string(tool.publisher)},
      {"DisplayVersion", version},
      {"DisplayIcon", "\"" + launcher + "\",0"},
      {"InstallLocation", folder},
      {"UninstallString", "\"" + platform::path::join(folder, "uninstall.exe") + "\" /S"},
  };
  for (const auto& [name, text] : values) {
    if (auto set = reg::set_value(key, name, reg::Value::string(text)); !set) return set;
  }
  return {};
}

platform::Status install(const ToolSetup& tool, const std::string& version) {
  const auto local = platform::env::get("LOCALAPPDATA");
  if (!local) return platform::make_error(203, "LOCALAPPDATA is not set");
  const std::string folder = platform::path::join(*local, "Programs\\" + std::string(tool.folder));
  if (auto made = platform::file_ops::create_directories(folder); !made) return made;
  if (auto written = write_launcher(platform::path::join(folder, tool.launcher), tool); !written) {
    return written;
  }
  return register_tool(tool, folder, version);
}

}  // namespace

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  const ToolSetup& tool = this_tool();
  const std::vector<std::string> words(argv + 1, argv + argc);
  const bool silent = words.size() == 1 && words[0] == "/S";
  nlohmann::json arguments = {{"words", words},
                              {"working_folder", platform::current_directory().value_or("")}};
  (void)platform::calls::record(tool.file_name, silent ? "install" : "rejected", arguments,
                                standins::program_path());
  if (!silent) platform::exit_process(kInvalidCommandLine);

  const nlohmann::json own = standins::settings(tool.settings_key);
  if (const std::string text = text_setting(own, "stdout_text", ""); !text.empty()) {
    std::fputs(text.c_str(), stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stdout);
  }
  const uint32_t code = standins::exit_code(own);
  if (code == 0 || code == 1641 || code == 3010) {
    if (auto installed = install(tool, text_setting(own, "version", "1.0.0")); !installed) {
      std::fprintf(stderr, "setup failed: %s\n", installed.error().message.c_str());
      platform::exit_process(installed.error().code == 0 ? 1603 : installed.error().code);
    }
  }
  platform::exit_process(code);
}
