// The WebView2 runtime bootstrapper stand-in (the installer carries it as resource 251 and starts
// it as "<path>" /silent /install). It records how it was started under the mode "install" (or
// "rejected" for any other command line, which ends with E_INVALIDARG 0x80070057), waits, writes
// the runtime version where the installer looks for it, and exits.
//
// The version goes into the value "pv" (REG_SZ) of
// Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}: under HKLM in
// the 32-bit view (HKLM\SOFTWARE\WOW6432Node\...) for a machine-wide install, under HKCU for a
// per-user one.
//
// machine.json "standins"."webview2_bootstrapper":
//   "exit_code"  the exit code (default 0)
//   "delay_ms"   how long it runs before registering and exiting (default 0)
//   "version"    the version it registers (default "130.0.2849.80"); "" (or anything but a
//                text) registers nothing
//   "scope"      "machine", "user" or "auto" (default: machine when the machine is elevated,
//                else user)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/call_record.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "standin.h"

namespace {

namespace reg = platform::registry;

constexpr const char* kClientKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kDefaultVersion = "130.0.2849.80";
constexpr uint32_t kInvalidArgument = 0x80070057;

bool accepted(const std::vector<std::string>& words) {
  return words.size() == 2 && platform::path::equal_names(words[0], "/silent") &&
         platform::path::equal_names(words[1], "/install");
}

bool machine_wide(const nlohmann::json& own) {
  const auto it = own.find("scope");
  const std::string scope = (it != own.end() && it->is_string()) ? it->get<std::string>() : "auto";
  if (scope == "machine") return true;
  if (scope == "user") return false;
  auto machine = platform::Machine::current();
  return machine && (*machine)->settings().elevated;
}

std::string version_of(const nlohmann::json& own) {
  const auto it = own.find("version");
  if (it == own.end()) return kDefaultVersion;
  return it->is_string() ? it->get<std::string>() : std::string();
}

platform::Status register_runtime(const std::string& version, bool machine) {
  const reg::KeyPath key{machine ? reg::Root::LocalMachine : reg::Root::CurrentUser, kClientKey};
  const reg::View view = machine ? reg::View::Wow32 : reg::View::Default;
  if (auto created = reg::create_key(key, view); !created) return created.error();
  if (auto set = reg::set_value(key, "pv", reg::Value::string(version), view); !set) return set;
  return reg::set_value(key, "name", reg::Value::string("Microsoft Edge WebView2 Runtime"), view);
}

}  // namespace

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  // The record and the runtime's registry rows share one machine.db connection.
  const platform::KeepMachineDatabaseOpen keep_database_open;
  const std::vector<std::string> words(argv + 1, argv + argc);
  const bool ok = accepted(words);
  (void)platform::calls::record("MicrosoftEdgeWebview2Setup.exe", ok ? "install" : "rejected",
                                words, standins::program_path());
  if (!ok) platform::exit_process(kInvalidArgument);

  const nlohmann::json own = standins::settings("webview2_bootstrapper");
  standins::stay_running(std::max<int64_t>(0, standins::integer(own, "delay_ms", 0)));
  uint32_t code = standins::exit_code(own);
  if (const std::string version = version_of(own); !version.empty()) {
    if (auto registered = register_runtime(version, machine_wide(own)); !registered) {
      std::fprintf(stderr, "registering the runtime failed: %s\n",
                   registered.error().message.c_str());
      if (code == 0) code = registered.error().code;
    }
  }
  platform::exit_process(code);
}
