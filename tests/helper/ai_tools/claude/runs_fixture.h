// Whole runs of the Claude route on one machine, as the kill and side-by-side tests make them:
// the package and the Git dependency served by the configuration host, the machine put back to
// its state before any install, and what a finished install leaves that a second or killed run
// could change.
#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ai_tools/ai_tool_helper/install_claude.h"
#include "ai_tools/ai_tool_helper/product_steps.h"
#include "platform/file_faults.h"
#include "platform/package_store.h"
#include "rjbase/product_hosts.h"
#include "route_fixture.h"
#include "support/config_host.h"
#include "support/host_files.h"

namespace lumivane_lib::ai_tools::claude::test {

namespace store = platform::package_store;
namespace fs = std::filesystem;
inline constexpr const char* kClaude3p = "C:\\Users\\User\\AppData\\Local\\Claude-3p";
inline constexpr const char* kVersions = "C:\\Users\\User\\AppData\\Local\\Claude-3p\\claude-code";

// What a finished install leaves that a kill could change: every runtime folder and file beside
// them (older runtimes, the record of the finished route, copies a killed run left), Git,
// the Claude registration and VirtualMachinePlatform.
struct Installed {
  knt::test::HostTree versions;
  bool git = false;
  bool registered = false;
  std::string feature;

  friend bool operator==(const Installed&, const Installed&) = default;
  friend void PrintTo(const Installed& state, std::ostream* out) {
    *out << "{versions: " << state.versions.size() << " entries, git: " << state.git
         << ", registered: " << state.registered << ", feature: " << state.feature << "}";
  }
};

class RunsFixture : public RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    set_features("Enabled");
    host_.emplace(machine_, std::vector<knt::test::HostedPackage>{
                                {"claude", "Claude.zip", kBuiltPackages / "Claude.zip", "1",
                                 knt::test::HostedDependency{"git windows", kGitPackage,
                                                             kBuiltPackages / kGitPackage}}});
    git_ = DependencyPackage{
        .name = "git",
        .download_url = std::string("https://") + corvanta::hosts::kConfigServerHost + "/packages/" + kGitPackage,
        .sha256 = host_->sha256("git windows"),
        .arguments = {}};
    // Git's folder is on the search path from the start; git is found once the installer ran.
    platform::env::set("Path", std::string("C:\\Windows\\System32;") + kGitFolder);
    package_ = put_package();
  }

  // The machine as before any install: no Claude package, runtime, Git or task folder, the
  // feature as machine.json has it; with older_runtime_, an earlier install's runtime 2.1.29.
  void reset_machine() {
    (void)store::set_feature({.name = "VirtualMachinePlatform",
                              .state = standins_["powershell"]["optional_features"]["VirtualMachinePlatform"].get<std::string>()});
    (void)store::remove_registration("Claude");
    if (auto provisioned = store::provisioned()) {
      for (const auto& package : *provisioned) (void)store::remove_provisioned(package.display_name);
    }
    fs::remove_all(machine_.host(kClaude3p));
    fs::remove_all(machine_.host("C:\\Program Files\\Git"));
    for (const auto& entry : fs::directory_iterator(machine_.host(kCacheFolder))) {
      if (entry.is_directory()) fs::remove_all(entry.path());
    }
    if (older_runtime_) {
      const fs::path older = machine_.host(std::string(kVersions) + "\\2.1.29");
      fs::create_directories(older);
      for (const char* name : {"claude.exe", ".payload", ".verified"}) {
        std::ofstream(older / name, std::ios::binary) << "2.1.29 " << name;
      }
      // The earlier install was finished: its record names its runtime.
      std::ofstream(older.parent_path() / ".lumivane-installed", std::ios::binary) << "2.1.29\n";
    }
  }

  Installed installed_state() {
    Installed state;
    state.versions = knt::test::read_host_tree(machine_.host(kVersions));
    state.git = fs::is_regular_file(machine_.host(std::string(kGitFolder) + "\\git.exe"));
    auto registered = store::find_registrations("Claude");
    state.registered = registered && !registered->empty();
    auto feature = store::find_feature("VirtualMachinePlatform");
    state.feature = feature ? feature->state : "(none)";
    return state;
  }

  // One run as the workflow makes it: the installed check, then the route when it says no.
  void run_again() {
    ai_tool_helper::ProductSteps steps;
    auto info = steps.query_installed(AiToolId::Claude);
    ASSERT_TRUE(info) << info.error().message;
    if (info->installed) return;
    auto installed = ai_tool_helper::install_claude(package_, {git_});
    ASSERT_TRUE(installed) << installed.error().message << "\n" << log_.text();
  }

  // The same run, true when it succeeded: for a run inside another, where an assertion that
  // failed would only end the inner one.
  bool workflow_run() {
    ai_tool_helper::ProductSteps steps;
    auto info = steps.query_installed(AiToolId::Claude);
    return info && (info->installed || route());
  }

  // One run of the route alone, as a helper whose installed check said no; true when it succeeded.
  bool route() { return static_cast<bool>(ai_tool_helper::install_claude(package_, {git_})); }

  std::optional<knt::test::ConfigHost> host_;
  DependencyPackage git_;
  std::string package_;
  bool older_runtime_ = false;
};

}  // namespace lumivane_lib::ai_tools::claude::test
