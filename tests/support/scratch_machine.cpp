#include "support/scratch_machine.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/system_programs.h"

namespace knt::test {
namespace fs = std::filesystem;

namespace {

// The seeded Windows variables name Windows paths (TEMP=C:\...), so the host's temporary folder
// comes from TMPDIR or /tmp, never from std::filesystem::temp_directory_path(), which reads TEMP.
fs::path host_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir == '/') ? fs::path(tmpdir) : fs::path("/tmp");
}

fs::path make_temp_root() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        host_temp_dir() / ("knt-machine-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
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
  // A new machine may name a different user: drop the seeded variables and seed them again,
  // remembering what the process had so the destructor can put it back.
  for (const auto& name : platform::env::windows_variable_names()) {
    saved_variables_.emplace_back(name, platform::env::get(name));
    platform::env::unset(name);
  }
  // The settings file is written first, so the machine is not new when it opens: install the
  // system programs (stand-ins) here, as a new machine gets them.
  if (auto installed = platform::install_system_programs(machine()); !installed) {
    ADD_FAILURE() << "installing the system programs failed: " << installed.error().message;
  }
  auto seeded = platform::env::seed_from_machine(machine());
  if (!seeded) ADD_FAILURE() << "seeding the environment failed: " << seeded.error().message;
}

ScratchMachine::ScratchMachine(
    std::initializer_list<std::pair<const std::string, nlohmann::json>> settings)
    : ScratchMachine(nlohmann::json(std::map<std::string, nlohmann::json>(settings))) {}

ScratchMachine::~ScratchMachine() {
  platform::Machine::reload();
  for (const auto& [name, value] : saved_variables_) {
    if (value) {
      platform::env::set(name, *value);
    } else {
      platform::env::unset(name);
    }
  }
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
