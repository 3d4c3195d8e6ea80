#include "support/scratch_machine.h"

#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/paths.h"

namespace knt::test {
namespace fs = std::filesystem;

namespace {

// The Windows variables the environment facility seeds; a new machine may name a different user,
// so they are dropped and seeded again for each scratch machine.
constexpr const char* kSeededVariables[] = {
    "SystemRoot", "windir", "SystemDrive", "TEMP", "TMP", "USERPROFILE", "LOCALAPPDATA",
    "APPDATA", "ProgramData", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
    "CommonProgramFiles", "CommonProgramFiles(x86)", "PUBLIC", "ALLUSERSPROFILE",
    "PROCESSOR_ARCHITECTURE", "COMPUTERNAME", "USERNAME", "USERDOMAIN", "HOMEDRIVE", "HOMEPATH",
    "OS", "PATHEXT"};

fs::path make_temp_root() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("knt-machine-" + std::to_string(random()) + "-" +
                                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) return candidate;
  }
  throw std::runtime_error("cannot create a scratch machine root");
}

}  // namespace

ScratchMachine::ScratchMachine(const nlohmann::json& settings) : root_(make_temp_root()) {
  if (const char* previous = std::getenv(platform::kPlatformRootVariable)) previous_root_ = previous;
  nlohmann::json doc = platform::default_machine_json();
  doc.merge_patch(settings);
  std::ofstream(root_ / "machine.json") << doc.dump(2);
  ::setenv(platform::kPlatformRootVariable, root_.c_str(), 1);
  platform::Machine::reload();
  for (const char* name : kSeededVariables) platform::env::unset(name);
  auto seeded = platform::env::seed_from_machine(machine());
  if (!seeded) ADD_FAILURE() << "seeding the environment failed: " << seeded.error().message;
}

ScratchMachine::~ScratchMachine() {
  platform::Machine::reload();
  if (previous_root_) {
    ::setenv(platform::kPlatformRootVariable, previous_root_->c_str(), 1);
  } else {
    ::unsetenv(platform::kPlatformRootVariable);
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

platform::Machine& ScratchMachine::machine() {
  auto machine = platform::Machine::current();
  if (!machine) throw std::runtime_error("scratch machine: " + machine.error().message);
  return **machine;
}

fs::path ScratchMachine::host(const std::string& windows_path) const {
  auto mapped = platform::to_host(windows_path);
  if (!mapped) {
    ADD_FAILURE() << "cannot map " << windows_path << ": " << mapped.error().message;
    return root_ / "unmapped";
  }
  return *mapped;
}

void ScratchMachine::set(const std::string& key, const nlohmann::json& value) {
  auto changed = machine().set_setting(key, value);
  if (!changed) ADD_FAILURE() << "cannot set " << key << ": " << changed.error().message;
  platform::Machine::reload();
}

}  // namespace knt::test
