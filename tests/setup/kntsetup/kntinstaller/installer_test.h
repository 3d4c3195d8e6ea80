// Start-up on a scratch machine with an engine of the test's own, and the files it leaves.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kntscriptengine/kntscriptengine.h"
#include "platform/resources.h"
#include "platform/temp_path.h"
#include "startup.h"
#include "support/scratch_machine.h"

namespace kntsetup::installer::test {

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes of one of the program's own resources (the compiled scripts this test carries).
inline std::string program_resource(const char* name) {
  auto bytes = platform::resources::find("LUA", name);
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

class InstallerTest : public ::testing::Test {
 protected:
  explicit InstallerTest(const nlohmann::json& settings = nlohmann::json::object())
      : machine_(settings) {}
  void TearDown() override { platform::resources::restore_program_table(); }

  // The real GLOBAL_VAR with an install script of the test's own.
  void use_install_script(const std::string& source) {
    platform::resources::set_table_for_testing(
        {{"LUA", "GLOBAL_VAR.LUAC", program_resource("GLOBAL_VAR.LUAC")},
         {"LUA", "INSTSCRIPT.LUAC", source}});
  }

  int run(const std::string& arguments) {
    return RunInstaller(engine_, "\"C:\\Users\\User\\Downloads\\Setup.exe\" " + arguments);
  }

  std::filesystem::path temp_folder() { return machine_.host(platform::temp_path()); }

  // Every dated install log of the temporary folder.
  std::string install_log() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(temp_folder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Install_")) text += read_file(entry.path());
    }
    return text;
  }
  std::string debug_log() { return read_file(machine_.root() / "debug.log"); }
  std::string dialogs_log() { return read_file(machine_.root() / "dialogs.log"); }

  knt::test::ScratchMachine machine_;
  KNTScriptEngine engine_;
};

}  // namespace kntsetup::installer::test
