// The outcome of one AddPackageAsync: status, result and the progress reports, waited for through
// the completed handler. Shared by the deployment tests.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/packages.h"
#include "platform/thread.h"

namespace knt::test {

struct Outcome {
  // Stays Started when the operation could not be created and deploy() returns early.
  platform::packages::AsyncStatus status = platform::packages::AsyncStatus::Started;
  uint32_t error_code = 0;
  platform::packages::DeploymentResult result;
  std::vector<uint32_t> progress;
  std::vector<std::string> progress_threads;
};

// Deploys the package and waits for the completed handler.
inline Outcome deploy(const std::string& path) {
  Outcome outcome;
  auto manager = platform::packages::PackageManager::activate();
  EXPECT_TRUE(manager.ok());
  auto operation = manager->add_package_async(platform::packages::file_uri_from_windows_path(path), {},
                                              platform::packages::kForceApplicationShutdown);
  EXPECT_TRUE(operation.ok()) << operation.error().message;
  if (!operation) return outcome;
  // The mutex and ended are shared with the handlers, which may run on other threads;
  // progress_threads lets a test check which thread delivered each report.
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  EXPECT_TRUE((*operation)->set_progress_handler([&](const platform::packages::DeploymentProgress& progress) {
    std::lock_guard lock(mutex);
    outcome.progress.push_back(progress.percentage);
    outcome.progress_threads.push_back(platform::thread::current_system_name());
  }).ok());
  // The status passed in is ignored; it is read from the operation after the wait.
  EXPECT_TRUE((*operation)->set_completed_handler([&](platform::packages::AsyncStatus) {
    std::lock_guard lock(mutex);
    ended = true;
    done.notify_all();
  }).ok());
  std::unique_lock lock(mutex);
  // The predicate covers a completion that arrives before the wait starts, and spurious wakeups.
  done.wait(lock, [&] { return ended; });
  lock.unlock();
  outcome.status = (*operation)->status();
  outcome.error_code = (*operation)->error_code();
  // Results are read only after completion; a failed read leaves the default result in the
  // outcome.
  auto result = (*operation)->get_results();
  EXPECT_TRUE(result.ok());
  if (result) outcome.result = *result;
  return outcome;
}

}  // namespace knt::test
