// A scratch machine with the install log open, the programs the install manager and the helper
// runner write out (the WebView2 bootstrapper stand-in as resource 251, the scripted helper as
// resource 252), the product stand-ins placed where a test wants them, and the helper's plan.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/call_record.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/temp_path.h"
#include "rjbase/rjbaselog.h"
#include "support/scratch_machine.h"
#include "support/standin_harness.h"

namespace kntsetup::installer::test {

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline constexpr const char* kClientKeyForTests =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

class MachineTest : public ::testing::Test {
 protected:
  explicit MachineTest(const nlohmann::json& settings = nlohmann::json::object())
      : machine_(settings) {
    std::filesystem::create_directories(machine_.host(platform::temp_path()));
    rjbase::CRJBaseLog::Instance().InitLogger(platform::temp_path() + "Install.log");
  }
  ~MachineTest() override { platform::resources::restore_program_table(); }

  // The program's raw-data resources 251 and 252 (and any extra rows) for this test.
  void use_programs(std::vector<platform::resources::OwnedResource> extra = {}) {
    extra.push_back({"#10", "#251", file_bytes(KNT_BOOTSTRAPPER_STANDIN)});
    extra.push_back({"#10", "#252", file_bytes(KNT_SCRIPTED_HELPER)});
    platform::resources::set_table_for_testing(std::move(extra));
  }

  // What the scripted helper prints and how it ends.
  void plan_helper(const nlohmann::json& plan) {
    const auto host = machine_.host("C:\\ProgramData\\ScriptedHelper\\plan.json");
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << plan.dump();
  }

  void place_corvanta(const std::string& folder) {
    knt::test::place_file(machine_, KNT_CORVANTA_STANDIN, folder + "\\Corvanta.exe");
  }

  // Registers a WebView2 runtime version as the runtime's installer does.
  void register_runtime(platform::registry::Root root, const std::string& version) {
    namespace reg = platform::registry;
    const reg::KeyPath key{root, kClientKeyForTests};
    const reg::View view = root == reg::Root::LocalMachine ? reg::View::Wow32 : reg::View::Default;
    ASSERT_TRUE(reg::create_key(key, view));
    ASSERT_TRUE(reg::set_value(key, "pv", reg::Value::string(version), view));
  }

  // machine.json "standins".<name>; earlier stand-ins of the test keep their settings.
  void set_standin(const std::string& name, const nlohmann::json& settings) {
    standins_[name] = settings;
    machine_.set("standins", standins_);
  }

  std::vector<platform::calls::Call> calls(const std::string& standin,
                                           const std::string& function = {}) {
    platform::calls::Filter filter{.standin = standin};
    if (!function.empty()) filter.function = function;
    auto listed = platform::calls::list(filter);
    return listed ? *listed : std::vector<platform::calls::Call>{};
  }

  std::string install_log() {
    std::string text;
    for (const auto& entry :
         std::filesystem::directory_iterator(machine_.host(platform::temp_path()))) {
      if (entry.path().filename().string().starts_with("Install_")) text += file_bytes(entry.path());
    }
    return text;
  }
  std::string debug_log() { return file_bytes(machine_.root() / "debug.log"); }

  knt::test::ScratchMachine machine_;
  nlohmann::json standins_ = nlohmann::json::object();
};

}  // namespace kntsetup::installer::test
