/*
 * Runs one package deployment asynchronously behind a DeploymentOperation that shares a State with
 * its worker thread. add_package_async only builds the State. The first use of the operation
 * (assigning a handler, or reading its status, error code or results) calls take_up, which starts
 * the thread. The thread walks the configured progress steps, deploys, and ends through finish,
 * which records the outcome only once. cancel and the destructor wake a waiting run, and the
 * destructor then joins the thread.
 */
#include <condition_variable>
#include <exception>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "deployment.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace platform::packages {

// The mutex guards every field except request and worker's thread; request is written before the
// operation exists and is only read afterwards. Each handler may be assigned once, as the
// *_assigned flags record.
struct DeploymentOperation::State {
  DeploymentRequest request;

  std::mutex mutex;
  std::condition_variable changed;
  bool taken_up = false;
  bool cancel_requested = false;
  AsyncStatus status = AsyncStatus::Started;
  uint32_t error_code = 0;
  DeploymentResult result;
  ProgressHandler progress;
  CompletedHandler completed;
  bool progress_assigned = false;
  bool completed_assigned = false;
  thread::Thread worker;
};

namespace {

using State = DeploymentOperation::State;

// Formats 128 random bits as braced GUID-style text: high gives the 8-, 4- and 4-digit groups, the
// top 16 bits of low give the fourth group, and its lower 48 bits give the last.
std::string new_activity_id() {
  std::random_device device;
  std::mt19937_64 bits(device());
  const uint64_t high = bits();
  const uint64_t low = bits();
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:04X}-{:012X}}}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFull);
}

void report(State& state, uint32_t percentage) {
  DeploymentOperation::ProgressHandler handler;
  {
    std::lock_guard lock(state.mutex);
    // The handler is copied so that it runs without the mutex held; a handler that calls back into
    // the operation would otherwise deadlock.
    handler = state.progress;
  }
  const DeploymentProgress progress{
      .state = percentage == 0 ? DeploymentProgressState::Queued : DeploymentProgressState::Processing,
      .percentage = percentage};
  if (handler) handler(progress);
}

// Ends the operation once; the completed handler runs outside the lock.
void finish(State& state, AsyncStatus status, uint32_t hr, std::string text) {
  DeploymentOperation::CompletedHandler handler;
  {
    std::lock_guard lock(state.mutex);
    // The first outcome wins: once cancel has finished a run, the worker's later finish changes
    // nothing.
    if (state.status != AsyncStatus::Started) return;
    state.status = status;
    // error_code is nonzero only for Error, yet the result still records hr, so a cancelled run
    // keeps kCanceled as its extended error.
    state.error_code = status == AsyncStatus::Error ? hr : 0;
    state.result = {.extended_error_code = hresult::as_signed(hr),
                    .activity_id = new_activity_id(),
                    .error_text = std::move(text)};
    handler = state.completed;
  }
  state.changed.notify_all();
  // The completed handler runs on whichever thread ended the operation.
  if (handler) handler(status);
}

bool cancelled(State& state) {
  std::lock_guard lock(state.mutex);
  return state.cancel_requested;
}

void run(State& state) {
  const DeploymentSettings& settings = state.request.settings;
  // Percentages of 100 or more are held back until the deployment succeeds. For example, progress
  // {0, 50, 100} reports Queued 0, then Processing 50, deploys, then reports 100. Cancellation is
  // seen only between steps.
  for (uint32_t percentage : settings.progress) {
    if (percentage >= 100) continue;
    if (cancelled(state)) return finish(state, AsyncStatus::Canceled, hresult::kCanceled, "");
    report(state, percentage);
    if (settings.progress_step_ms > 0) {
      platform::clock().sleep_for(std::chrono::milliseconds(settings.progress_step_ms));
    }
  }
  if (settings.never_complete) {
    std::unique_lock lock(state.mutex);
    // Waits until cancel or the destructor sets cancel_requested and notifies.
    state.changed.wait(lock, [&] { return state.cancel_requested; });
    lock.unlock();
    return finish(state, AsyncStatus::Canceled, hresult::kCanceled, "");
  }
  // A configured error ends the run without deploying; its text is the error's message unless
  // error_text is given.
  if (settings.error) {
    const std::string text = settings.error_text.empty()
                                 ? hresult::message(*settings.error)
                                 : settings.error_text;
    return finish(state, AsyncStatus::Error, *settings.error, text);
  }
  if (auto deployed = deploy_package(state.request); !deployed) {
    return finish(state, AsyncStatus::Error, deployed.code(), deployed.error().message);
  }
  for (uint32_t percentage : settings.progress) {
    if (percentage >= 100) report(state, percentage);
  }
  finish(state, AsyncStatus::Completed, hresult::kOk, "");
}

// Whatever fails on the deployment thread, an exception included, still ends the operation: nobody
// waits for ever on a thread that has died.
void run_to_the_end(State& state) {
  try {
    run(state);
  } catch (const std::exception& e) {
    // Uncaught exceptions become an Error outcome, so nothing waits for ever on a worker that has
    // died.
    finish(state, AsyncStatus::Error, hresult::from_win32(kInstallFailed),
           fmt::format("deployment failed: {}", e.what()));
  } catch (...) {
    finish(state, AsyncStatus::Error, hresult::from_win32(kInstallFailed), "deployment failed");
  }
}

// The service takes the request up on the operation's first use.
void take_up(const std::shared_ptr<State>& state) {
  std::lock_guard lock(state->mutex);
  if (state->taken_up) return;
  state->taken_up = true;
  // The thread starts while the mutex is held, so any step of the worker that locks it waits until
  // worker has been stored.
  auto started = thread::Thread::start({.name = "platform-package-deployment",
                                        .system_name = "pkg-deploy"},
                                       [state] { run_to_the_end(*state); });
  if (started) {
    state->worker = std::move(*started);
    return;
  }
  // Without a thread the deployment fails as a service that cannot take work does.
  state->status = AsyncStatus::Error;
  // A thread that cannot start sets the outcome directly, with kFail and the thread's error text.
  state->error_code = hresult::kFail;
  state->result = {.extended_error_code = hresult::as_signed(hresult::kFail),
                   .activity_id = new_activity_id(),
                   .error_text = started.error().message};
}

}  // namespace

DeploymentOperation::DeploymentOperation(std::shared_ptr<State> state) : state_(std::move(state)) {}

DeploymentOperation::~DeploymentOperation() {
  // Cancelling first wakes a never_complete run. Otherwise the join waits for the current step or
  // deploy_package to end.
  cancel();
  thread::Thread worker;
  {
    std::lock_guard lock(state_->mutex);
    worker = std::move(state_->worker);
  }
  // The join happens outside the lock, because the worker's finish needs the mutex.
  if (worker.joinable()) (void)worker.join();
}

Status DeploymentOperation::set_progress_handler(ProgressHandler handler) {
  {
    std::lock_guard lock(state_->mutex);
    // A second assignment fails with kIllegalDelegateAssignment, even when the first one was
    // empty.
    if (state_->progress_assigned) {
      return hresult::make_error(hresult::kIllegalDelegateAssignment, "put_Progress");
    }
    state_->progress_assigned = true;
    state_->progress = std::move(handler);
  }
  take_up(state_);
  return {};
}

Status DeploymentOperation::set_completed_handler(CompletedHandler handler) {
  AsyncStatus ended = AsyncStatus::Started;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->completed_assigned) {
      return hresult::make_error(hresult::kIllegalDelegateAssignment, "put_Completed");
    }
    state_->completed_assigned = true;
    // The status is read before take_up, so an operation that has already ended runs the handler
    // at once on the caller's thread instead of storing it.
    ended = state_->status;
    if (ended == AsyncStatus::Started) state_->completed = handler;
  }
  take_up(state_);
  if (ended != AsyncStatus::Started && handler) handler(ended);
  return {};
}

AsyncStatus DeploymentOperation::status() {
  // Even a status poll takes the operation up, so polling alone starts the deployment.
  take_up(state_);
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

uint32_t DeploymentOperation::error_code() {
  take_up(state_);
  std::lock_guard lock(state_->mutex);
  return state_->error_code;
}

Result<DeploymentResult> DeploymentOperation::get_results() {
  take_up(state_);
  std::lock_guard lock(state_->mutex);
  // Results exist only for Completed and Error; a running operation gives kIllegalMethodCall, and
  // a cancelled one gives kCanceled.
  switch (state_->status) {
    case AsyncStatus::Started:
      return hresult::make_error(hresult::kIllegalMethodCall, "GetResults");
    case AsyncStatus::Canceled:
      return hresult::make_error(hresult::kCanceled, "GetResults");
    default:
      return state_->result;
  }
}

void DeploymentOperation::cancel() {
  bool never_taken_up = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->status != AsyncStatus::Started) return;
    state_->cancel_requested = true;
    never_taken_up = !state_->taken_up;
  }
  state_->changed.notify_all();
  // An operation that was never taken up has no worker to see the flag, so it ends here as
  // Canceled.
  if (never_taken_up) finish(*state_, AsyncStatus::Canceled, hresult::kCanceled, "");
}

Result<std::unique_ptr<DeploymentOperation>> PackageManager::add_package_async(
    std::string_view package_uri, const std::vector<std::string>& dependency_uris,
    uint32_t options) const {
  (void)options;  // no application of the machine runs from a package, so nothing is shut down
  DeploymentRequest request;
  request.settings = load_settings().deployment;
  // submit_error fails the call itself, before any operation exists.
  if (request.settings.submit_error) {
    return hresult::make_error(*request.settings.submit_error, "AddPackageAsync");
  }
  auto path = windows_path_from_file_uri(package_uri);
  if (!path) return hresult::make_error(hresult::kInvalidArg, "AddPackageAsync package URI");
  if (!dependency_uris.empty()) {
    // Dependencies come from the store here; a caller that brings its own is not modelled.
    return hresult::make_error(hresult::kNotImplemented, "AddPackageAsync dependency URIs");
  }
  request.package_path = std::move(*path);
  auto state = std::make_shared<DeploymentOperation::State>();
  state->request = std::move(request);
  // The operation is returned without being started; its first use starts it.
  return std::make_unique<DeploymentOperation>(std::move(state));
}

}  // namespace platform::packages
