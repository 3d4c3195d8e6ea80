// Git for Windows: one program that is both the installer the configuration host serves and the
// git it installs.
//
// As the installer (any command line but "--version"): only "/VERYSILENT /NORESTART" (in any
// order, more words allowed) is accepted, anything else exits with 1639. It copies itself to
// %ProgramFiles%\Git\cmd\git.exe and appends that folder to the machine's Path
// (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment); processes that are
// already running and the children they start keep their own Path, as on Windows, and a program
// started afresh builds its Path from the registry and finds git. Recorded as "install" or "rejected".
// As git ("--version"): prints "git version <version>" and exits. Recorded as "version".
//
// machine.json "standins":
//   "git_installer": {"exit_code": 0}   the installer's exit code; it installs only for 0
//   "git": {"exit_code": 0, "version": "2.47.1.windows.1"}
#include <cstdio>
#include <string>
#include <vector>

#include "platform/call_record.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "standin.h"

namespace {

namespace reg = platform::registry;

constexpr uint32_t kInvalidCommandLine = 1639;

bool has_word(const std::vector<std::string>& words, std::string_view word) {
  for (const std::string& w : words) {
    if (platform::path::equal_names(w, word)) return true;
  }
  return false;
}

platform::Status add_to_machine_path(const std::string& folder) {
  const reg::KeyPath key{reg::Root::LocalMachine, std::string(platform::env::kSystemEnvironmentKey)};
  if (auto created = reg::create_key(key); !created) return created.error();
  // A machine without a system Path value has the one Windows comes with; Git adds to that.
  std::string path(platform::env::kDefaultSystemPath);
  if (auto current = reg::query_value(key, "Path")) {
    if (auto text = current->as_string()) path = *text;
  }
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    if (platform::path::equal_names(path.substr(start, end - start), folder)) return {};
    start = end + 1;
  }
  if (!path.empty() && path.back() != ';') path += ';';
  path += folder;
  return reg::set_value(key, "Path", reg::Value::string(path, reg::Type::ExpandSz));
}

platform::Status install() {
  const auto program_files = platform::env::get("ProgramFiles");
  if (!program_files) return platform::make_error(203, "ProgramFiles is not set");
  const std::string folder = platform::path::join(*program_files, "Git\\cmd");
  if (auto made = platform::file_ops::create_directories(folder); !made) return made;
  const std::string self = standins::program_path();
  if (auto copied = platform::file_ops::copy_file(self, platform::path::join(folder, "git.exe"), false);
      !copied) {
    return copied;
  }
  return add_to_machine_path(folder);
}

[[noreturn]] void run_git(const std::vector<std::string>& words) {
  (void)platform::calls::record("git.exe", "version", {{"words", words}}, standins::program_path());
  const nlohmann::json own = standins::settings("git");
  const std::string version = own.value("version", std::string("2.47.1.windows.1"));
  std::printf("git version %s\n", version.c_str());
  std::fflush(stdout);
  platform::exit_process(standins::exit_code(own));
}

}  // namespace

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() == 1 && words[0] == "--version") run_git(words);
  const bool silent = has_word(words, "/VERYSILENT") && has_word(words, "/NORESTART");
  (void)platform::calls::record("git-installer.exe", silent ? "install" : "rejected",
                                {{"words", words}}, standins::program_path());
  if (!silent) platform::exit_process(kInvalidCommandLine);
  const uint32_t code = standins::exit_code(standins::settings("git_installer"));
  if (code == 0) {
    if (auto installed = install(); !installed) {
      std::fprintf(stderr, "Git setup failed: %s\n", installed.error().message.c_str());
      platform::exit_process(1603);
    }
  }
  platform::exit_process(code);
}
