// A deployment as a transaction: failed or killed at any of its steps (every rename, the store's
// update, the removal of a copy set aside), the machine keeps each registered package with its
// whole folder, the next deployment succeeds and sweeps what the broken one left; two
// deployments of one package in two processes at once both succeed, one after the other.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/deployment_faults.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "support/deployment_outcome.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
namespace store = platform::package_store;
namespace pkg = platform::packages;
namespace faults = platform::packages::deployment_faults;
using knt::test::MsixLayout;
using knt::test::ScratchMachine;

constexpr const char* kPackage = "C:\\Users\\User\\Downloads\\Codex.msix";
constexpr const char* kApps = "C:\\Program Files\\WindowsApps";

// The files of a folder (relative path with '/', bytes).
using Folder = std::map<std::string, std::string>;

// One build of the package: a version and a label that tells its copies apart.
struct Build {
  std::string version;
  std::string label;

  MsixLayout layout() const {
    return {.version = version,
            .files = {{"app/Codex.exe", "MZ " + label},
                      {"app/data/notes.txt", std::string(4096, 'n') + label},
                      {"Assets/logo.png", "logo " + label}}};
  }
  Folder folder() const {
    Folder files{{"AppxManifest.xml", knt::test::appx_manifest(layout())}, {"[Content_Types].xml", "<Types/>"}};
    for (const auto& [name, data] : layout().files) files[name] = data;
    return files;
  }
};

Folder read_folder(const fs::path& root) {
  Folder files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream file(it->path(), std::ios::binary);
    files[fs::relative(it->path(), root).generic_string()] = std::string(std::istreambuf_iterator<char>(file), {});
  }
  return files;
}

std::vector<std::string> apps_folder(const ScratchMachine& machine) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(machine.host(kApps), ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Every registered version has the whole folder of one of `builds` of that version.
void expect_registered_whole(const ScratchMachine& machine, const std::vector<Build>& builds,
                             const std::string& when) {
  auto rows = store::registrations();
  ASSERT_TRUE(rows) << when;
  for (const auto& r : *rows) {
    const Folder found = read_folder(machine.host(r.install_location));
    bool whole = false;
    for (const Build& build : builds) whole = whole || (build.version == r.version.text() && found == build.folder());
    EXPECT_TRUE(whole) << when << ": " << r.version.text() << " at " << r.install_location << " holds "
                       << found.size() << " files";
  }
}

// The deployment of `build` succeeds and leaves its folder alone in the packages folder.
void expect_clean_deployment(const ScratchMachine& machine, const Build& build, const std::string& when) {
  knt::test::write_msix(machine.host(kPackage), build.layout());
  const knt::test::Outcome outcome = knt::test::deploy(kPackage);
  ASSERT_EQ(outcome.status, pkg::AsyncStatus::Completed) << when << ": " << outcome.result.error_text;
  auto rows = store::registrations();
  ASSERT_TRUE(rows && rows->size() == 1u) << when;
  EXPECT_EQ(rows->at(0).version.text(), build.version) << when;
  expect_registered_whole(machine, {build}, when);
  EXPECT_EQ(apps_folder(machine), std::vector<std::string>{fs::path(machine.host(rows->at(0).install_location)).filename().string()})
      << when;
}

struct Scenario {
  const char* what;
  std::optional<Build> installed;
  Build update;
};

const std::vector<Scenario> kScenarios = {
    {"first install", std::nullopt, {"26.1.2.0", "new"}},
    {"same version", Build{"26.1.2.0", "old"}, {"26.1.2.0", "new"}},
    {"newer version", Build{"26.1.2.0", "old"}, {"26.1.3.0", "new"}},
};

// A fresh machine with the scenario's installed build.
std::unique_ptr<ScratchMachine> prepared(const Scenario& scenario) {
  auto machine = std::make_unique<ScratchMachine>();
  if (scenario.installed) {
    knt::test::write_msix(machine->host(kPackage), scenario.installed->layout());
    EXPECT_EQ(knt::test::deploy(kPackage).status, pkg::AsyncStatus::Completed);
  }
  knt::test::write_msix(machine->host(kPackage), scenario.update.layout());
  return machine;
}

// The steps the scenario's update takes when nothing fails.
std::vector<faults::Step> steps_of(const Scenario& scenario) {
  auto machine = prepared(scenario);
  std::vector<faults::Step> steps;
  faults::set_hook([&](faults::Step step, std::string_view) {
    steps.push_back(step);
    return 0;
  });
  EXPECT_EQ(knt::test::deploy(kPackage).status, pkg::AsyncStatus::Completed) << scenario.what;
  faults::set_hook({});
  return steps;
}

// The hook that acts at the step numbered `at` (from 0), with `and_after` at every later one too,
// and lets every other step run.
faults::Hook at_step(size_t at, std::function<int()> act, bool and_after = false) {
  auto count = std::make_shared<size_t>(0);
  return [=](faults::Step, std::string_view) {
    const size_t step = (*count)++;
    return step == at || (and_after && step > at) ? act() : 0;
  };
}

std::vector<Build> builds_of(const Scenario& scenario) {
  std::vector<Build> builds{scenario.update};
  if (scenario.installed) builds.push_back(*scenario.installed);
  return builds;
}

TEST(DeploymentTransaction, AFailureAtEveryStepLeavesEveryRegisteredPackageWhole) {
  for (const Scenario& scenario : kScenarios) {
    const std::vector<faults::Step> steps = steps_of(scenario);
    ASSERT_GE(steps.size(), 2u) << scenario.what;
    // One step fails, or that step and every later one (the undoing of the step included).
    for (size_t attempt = 0; attempt < 2 * steps.size(); ++attempt) {
      const size_t at = attempt / 2;
      const bool and_after = attempt % 2 == 1;
      const std::string when =
          fmt::format("{}, step {}{} failing", scenario.what, at, and_after ? " and later ones" : "");
      auto machine = prepared(scenario);
      faults::set_hook(at_step(at, [] { return EIO; }, and_after));
      const knt::test::Outcome outcome = knt::test::deploy(kPackage);
      faults::set_hook({});
      EXPECT_NE(outcome.status, pkg::AsyncStatus::Started) << when;
      expect_registered_whole(*machine, builds_of(scenario), when);
      if (outcome.status == pkg::AsyncStatus::Error && scenario.installed) {
        // A failed update keeps the installed version registered.
        auto rows = store::registrations();
        ASSERT_TRUE(rows && rows->size() == 1u) << when;
        EXPECT_EQ(rows->at(0).version.text(), scenario.installed->version) << when;
      }
      expect_clean_deployment(*machine, scenario.update, when);
    }
  }
}

// Starts `work` in a child process, which ends with its answer.
pid_t start_child(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(work());
  return pid;
}

// The child's wait status; the wait is bounded.
int wait_child(pid_t pid) {
  int status = 0;
  if (pid < 0) return -1;
  for (int waited_ms = 0; waited_ms < 120'000; waited_ms += 10) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the child did not end";
  return status;
}

TEST(DeploymentTransaction, AKillAtEveryStepLeavesEveryRegisteredPackageWhole) {
  for (const Scenario& scenario : kScenarios) {
    const std::vector<faults::Step> steps = steps_of(scenario);
    for (size_t at = 0; at < steps.size(); ++at) {
      const std::string when = fmt::format("{}, killed before step {}", scenario.what, at);
      auto machine = prepared(scenario);
      const int status = wait_child(start_child([&] {
        faults::set_hook(at_step(at, [] { return std::raise(SIGKILL); }));
        (void)knt::test::deploy(kPackage);
        return 0;
      }));
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when << ": status " << status;
      expect_registered_whole(*machine, builds_of(scenario), when);
      // What the killed deployment left goes with the next one.
      expect_clean_deployment(*machine, scenario.update, when);
    }
  }
}

// Two processes deploy the same package at once; `meet` makes each wait at its folder's move
// until the other is there too or a moment passed, so that without a queue they would race.
void deploy_twice_at_once(const ScratchMachine& machine, const Build& build, bool meet,
                          const std::string& when) {
  knt::test::write_msix(machine.host(kPackage), build.layout());
  int arrived[2];
  int go[2];
  ASSERT_EQ(::pipe(arrived), 0);
  ASSERT_EQ(::pipe(go), 0);
  auto child = [&] {
    if (meet) {
      faults::set_hook([&](faults::Step step, std::string_view) {
        if (step == faults::Step::PlaceNew || step == faults::Step::ExchangeInstalled) {
          char byte = 'a';
          if (::write(arrived[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) return EIO;
        }
        return 0;
      });
    }
    const knt::test::Outcome outcome = knt::test::deploy(kPackage);
    if (outcome.status == pkg::AsyncStatus::Completed) return 0;
    std::fprintf(stderr, "deployment failed: 0x%08X %s\n", outcome.error_code, outcome.result.error_text.c_str());
    return 1;
  };
  const std::vector<pid_t> children = {start_child(child), start_child(child)};
  if (meet) {
    // Let through whoever is at the move: both when both are (the race), else one at a time.
    for (int let_through = 0; let_through < 2;) {
      int waiting = 0;
      pollfd fd{.fd = arrived[0], .events = POLLIN, .revents = 0};
      while (::poll(&fd, 1, waiting == 0 ? 60'000 : 300) == 1) {
        char byte;
        if (::read(arrived[0], &byte, 1) == 1) ++waiting;
      }
      if (waiting == 0) break;
      for (int i = 0; i < waiting; ++i, ++let_through) EXPECT_EQ(::write(go[1], "g", 1), 1);
    }
  }
  for (pid_t pid : children) {
    const int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << when << ": status " << status;
  }
  for (int fd : {arrived[0], arrived[1], go[0], go[1]}) ::close(fd);
  auto rows = store::registrations();
  ASSERT_TRUE(rows && rows->size() == 1u) << when;
  EXPECT_EQ(rows->at(0).version.text(), build.version) << when;
  expect_registered_whole(machine, {build}, when);
  EXPECT_EQ(apps_folder(machine).size(), 1u) << when;
}

TEST(DeploymentTransaction, DeploymentsOfOnePackageInTwoProcessesRunOneAfterTheOther) {
  ScratchMachine machine;
  // The race made sure of, then undisturbed rounds: a first install and updates.
  for (int round = 0; round < 3; ++round) {
    deploy_twice_at_once(machine, {fmt::format("26.1.{}.0", round + 2), "met"}, true,
                         fmt::format("meeting round {}", round));
  }
  for (int round = 0; round < 12; ++round) {
    deploy_twice_at_once(machine, {fmt::format("26.2.{}.0", round / 2), fmt::format("r{}", round)}, false,
                         fmt::format("round {}", round));
  }
}

}  // namespace
