/*
 * Submits an MSIX package to the platform package manager and waits for the outcome. deploy opens
 * a multithreaded COM apartment, turns the canonical path into a file URI and checks that it
 * converts back, then activates the manager and starts add_package_async. It then attaches a
 * progress handler, blocks in wait_for_completion and lets judge read the deployment result.
 * Progress reports arrive on a platform thread and pass through a shared ProgressState, which
 * take_progress throttles. A failed deployment result is retryable unless its extended code is one
 * of the four listed permanent errors.
 */
#include "ai_tools/installer/msix/deployment.h"

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/unicode.h"
#include "platform/com.h"
#include "platform/hresult.h"
#include "platform/packages.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::installer::msix {
namespace {

namespace pkg = platform::packages;

// Win32 codes converted to HRESULTs at compile time; a deployment result whose extended code
// equals one of these is reported as not retryable.
constexpr std::array<uint32_t, 4> kPermanentDeploymentErrors = {
    platform::hresult::from_win32(pkg::kInstallOpenPackageFailed),
    platform::hresult::from_win32(pkg::kInstallResolveDependencyFailed),
    platform::hresult::from_win32(pkg::kInstallPrerequisiteFailed),
    platform::hresult::from_win32(pkg::kInstallWrongProcessorArchitecture),
};

// Failures of the asynchronous operation itself are always marked retryable.
StepFailure installer_failed(std::string_view step, const platform::Error& error) {
  return step_error(step, codes::kMsixInstallerFailed, AiToolsErrorKind::MsixInstallerFailed, true, error);
}

// What the progress handler shares with the call; the handler may outlive neither.
struct ProgressState {
  // Guards last only; the sink and trace calls run after the lock is released, so a slow sink does
  // not hold it.
  std::mutex mutex;
  // The last percentage passed on. It starts at 0, so the first report is forwarded only if it
  // reaches kProgressStep or is 100.
  uint32_t last = 0;
  // Points at the caller's trace and is valid only while deploy is running.
  const MsixInstallTrace* trace = nullptr;
  ProgressSink sink;
};

// Reads and updates last under the lock, and forwards only the reports that take_progress accepts.
void on_deployment_progress(ProgressState& state, const pkg::DeploymentProgress& progress) {
  {
    std::lock_guard lock(state.mutex);
    if (!take_progress(&state.last, progress.percentage)) return;
  }
  // The platform's thread: nothing may escape the handler.
  try {
    // An empty sink is skipped, but the trace line is still written.
    if (state.sink) state.sink(kProgressStage, progress.percentage);
    state.trace->line(spdlog::level::info, "deployment", "progress",
                      fmt::format("state=DeploymentProgressState({}) percentage={}",
                                  static_cast<uint32_t>(progress.state), progress.percentage));
  } catch (...) {
  }
}

// The manual-reset event the completion handler sets.
struct CompletionEvent {
  std::mutex mutex;
  std::condition_variable signalled;
  // Once true it stays true, so a completion signalled before the wait starts is not lost, because
  // the wait predicate checks it.
  bool set = false;
};

common::Expected<pkg::DeploymentResult, StepFailure> wait_for_completion(pkg::DeploymentOperation& operation) {
  // An operation that has already left the Started state needs no handler, and its results are
  // read straight away.
  if (operation.status() == pkg::AsyncStatus::Started) {
    // The event is shared with the handler lambda, so it stays alive even if the handler runs
    // after this function has returned.
    auto event = std::make_shared<CompletionEvent>();
    auto registered = operation.set_completed_handler([event](pkg::AsyncStatus) {
      std::lock_guard lock(event->mutex);
      event->set = true;
      event->signalled.notify_all();
    });
    if (!registered) return common::unexpected(installer_failed("register_completion_handler", registered.error()));
    std::unique_lock lock(event->mutex);
    // Waits with no timeout until the handler sets the flag; the predicate also absorbs spurious
    // wakeups.
    event->signalled.wait(lock, [&] { return event->set; });
  }
  auto result = operation.get_results();
  if (!result) {
    // The operation's own error code is logged beside the call's code, and 0 is shown as
    // unavailable.
    const uint32_t async_code = operation.error_code();
    StepFailure failed = installer_failed("get_results", result.error());
    failed.detail = fmt::format("phase=get_results api_hresult={} async_hresult={} api_message={}",
                                hresult_text(result.code()),
                                async_code ? hresult_text(async_code) : std::string("unavailable"),
                                result.error().message);
    return common::unexpected(std::move(failed));
  }
  return std::move(*result);
}

common::Expected<void, StepFailure> judge(const MsixInstallTrace& trace, const pkg::DeploymentResult& result) {
  // The signed extended code is reinterpreted as unsigned for hex display and for the retryable
  // lookup; for example, -1 prints as 0xFFFFFFFF.
  const auto code = static_cast<uint32_t>(result.extended_error_code);
  const std::string error_text = common::trim_white_space(result.error_text);
  // Only a negative code fails. Zero or a positive code is success even when error text is
  // present, and that text is then only traced.
  if (result.extended_error_code < 0) {
    return common::unexpected(failure(
        codes::kMsixInstallerFailed, AiToolsErrorKind::MsixInstallerFailed,
        deployment_error_is_retryable(code), fmt::format("HRESULT_0x{:08X}", code),
        fmt::format("phase=deployment_result extended_hresult={} activity_id={} error_text={}",
                    hresult_text(code), result.activity_id, error_text)));
  }
  trace.info("deployment", "completed",
             fmt::format("extended_hresult={} activity_id={} error_text={}", hresult_text(code),
                         result.activity_id, error_text.empty() ? "<empty>" : error_text));
  return {};
}

}  // namespace

bool deployment_error_is_retryable(uint32_t hresult) {
  // A linear scan over the four permanent codes; any code not listed, including 0, is treated as
  // retryable.
  for (uint32_t permanent : kPermanentDeploymentErrors) {
    if (hresult == permanent) return false;
  }
  return true;
}

bool take_progress(uint32_t* last, uint32_t percentage) {
  // The next threshold is last plus kProgressStep, clamped to the uint32 maximum so the addition
  // cannot wrap.
  const uint32_t next = *last > std::numeric_limits<uint32_t>::max() - kProgressStep
                            ? std::numeric_limits<uint32_t>::max()
                            : *last + kProgressStep;
  // 100 always passes, so completion is reported even after a small jump. Otherwise a report below
  // the threshold is dropped: with a step of 5 and last at 10, 12 is dropped, while 15 or 40 is
  // taken and becomes the new last.
  if (percentage != 100 && percentage < next) return false;
  *last = percentage;
  return true;
}

common::Expected<void, StepFailure> deploy(const MsixInstallTrace& trace, std::string_view canonical_path,
                                           const ProgressSink& progress_sink) {
  // The apartment stays open for the whole call, so the manager, the operation and their handlers
  // all live inside it.
  platform::com::ScopedApartment apartment(platform::com::Apartment::Multithreaded);
  if (!apartment.status()) {
    return common::unexpected(step_error("initialize_com", codes::kMsixInstallerUnavailable,
                                         AiToolsErrorKind::MsixInstallerUnavailable, false,
                                         apartment.status().error()));
  }
  // Only an absolute path can be turned into a file URI, so a relative path is refused as an
  // invalid package.
  if (!platform::path::is_absolute(canonical_path)) {
    return common::unexpected(failure(codes::kMsixPackageInvalid, AiToolsErrorKind::MsixPackageInvalid,
                                      false, std::nullopt,
                                      fmt::format("cannot convert package path to file URI: {}", canonical_path)));
  }
  const std::string uri = pkg::file_uri_from_windows_path(canonical_path);
  // Converts the URI back to a Windows path; a URI that does not convert back is refused with an
  // invalid-argument error naming the URI.
  if (!pkg::windows_path_from_file_uri(uri)) {
    return common::unexpected(step_error("create_package_uri", codes::kMsixPackageInvalid,
                                         AiToolsErrorKind::MsixPackageInvalid, false,
                                         platform::hresult::make_error(platform::hresult::kInvalidArg, uri)));
  }
  auto manager = pkg::PackageManager::activate();
  if (!manager) {
    return common::unexpected(step_error("activate_package_manager", codes::kMsixInstallerUnavailable,
                                         AiToolsErrorKind::MsixInstallerUnavailable, true, manager.error()));
  }
  trace.info("deployment", "submitting", fmt::format("uri={} options=0x{:08X}", uri, kDeploymentOptions));
  auto operation = manager->add_package_async(uri, {}, kDeploymentOptions);
  if (!operation) return common::unexpected(installer_failed("add_package_async", operation.error()));

  // The state is heap-held and captured by value in the handler lambda, so it lives as long as the
  // operation keeps the handler.
  auto progress = std::make_shared<ProgressState>();
  progress->trace = &trace;
  progress->sink = progress_sink;
  auto handler = (*operation)->set_progress_handler(
      [progress](const pkg::DeploymentProgress& report) { on_deployment_progress(*progress, report); });
  // A handler that cannot be attached only loses progress reports; it is logged as a warning and
  // deployment proceeds.
  if (!handler) {
    trace.line(spdlog::level::warn, "deployment", "progress_handler_failed",
               fmt::format("hresult={} message={}", hresult_text(handler.code()), handler.error().message));
  }
  trace.info("deployment", "waiting", "PackageManager operation is running");
  auto result = wait_for_completion(**operation);
  // The operation (and the thread that calls the handlers) ends before the trace and sink go.
  operation->reset();
  if (!result) return common::unexpected(std::move(result.error()));
  return judge(trace, *result);
}

}  // namespace lumivane_lib::ai_tools::installer::msix
