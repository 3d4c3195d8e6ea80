// Retries and fallbacks of failed transfers: the back-off schedule with Retry-After and
// concurrency limits, the one-time best-effort revocation mode, IPv4 for hosts whose IPv6
// connection failed, and the worker's side of the name-resolution strategy.
#include <fmt/format.h>

#include <algorithm>

#include "download/log.h"
#include "download/network/revocation.h"
#include "download/worker/worker.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

namespace {

// Each host that falls back keeps IPv4-only transfers for 600 seconds from its latest fallback;
// transfer_options compares this deadline with the current time.
constexpr auto kIpv4Fallback = std::chrono::seconds(600);

// The OS error code is checked first; otherwise the curl message is matched, and the source text
// is used only when no curl message is present.
bool is_revocation_unavailable_error(const DownloadError& error) {
  if (error.details.os_error &&
      (static_cast<uint32_t>(*error.details.os_error) == network::kCryptENoRevocationCheck ||
       static_cast<uint32_t>(*error.details.os_error) == network::kCryptERevocationOffline)) {
    return true;
  }
  const std::optional<std::string>& text =
      error.details.curl_message ? error.details.curl_message : error.details.source;
  return text && network::is_revocation_unavailable(*text).has_value();
}

// Whether the next transfer of the target must not reuse a pooled connection.
bool needs_fresh_connect(const DownloadError& error) {
  // Revocation errors force a new connection even when an HTTP status is present; any other error
  // carrying an HTTP status keeps pooled connections, since a response was received.
  if (is_revocation_unavailable_error(error)) return true;
  if (error.details.http_status) return false;
  switch (error.code) {
    case ErrorCode::SystemDnsFailed:
    case ErrorCode::DohDnsFailed:
    case ErrorCode::DnsAllFailed:
    case ErrorCode::ConnectTimeout:
    case ErrorCode::ConnectFailed:
    case ErrorCode::TlsHandshakeFailed:
    case ErrorCode::FirstByteTimeout:
    case ErrorCode::LowSpeedTimeout:
    case ErrorCode::ConnectionReset:
      return true;
    case ErrorCode::TransferFailed:
      return error.details.curl_code != 92;
    default:
      return false;
  }
}

// The state a task waits for its retry in: Downloading once it has a plan, else Pending; a
// terminal task stays where it is.
DownloadTaskState waiting_state(const DownloadTask& task) {
  if (is_terminal(task.state)) return task.state;
  return task.has_plan() ? DownloadTaskState::Downloading : DownloadTaskState::Pending;
}

// Integer halving with a floor of 1: 5 becomes 2, and 1 stays 1 because 1/2 is 0.
void halve_limit(DownloadTask& task) {
  task.retry.concurrency_limit = std::max<uint64_t>(task.retry.concurrency_limit / 2, 1);
}

// The count saturates at UINT32_MAX instead of wrapping to 0, which would read as no failures at
// all.
void raise_failures(DownloadTask& task) {
  if (task.retry.consecutive_failures != UINT32_MAX) ++task.retry.consecutive_failures;
}

}  // namespace

// For a segment target, operator[] creates a default entry when the segment has none yet.
TargetRetry& Worker::retry_of(DownloadTask& task, const RetryTarget& target) {
  return target.probe ? task.retry.probe : task.retry.segments[target.segment_id];
}

// A probe is due only for a Pending task with a probe kind set, once both its own retry time and
// the task's DNS wait have passed.
bool Worker::probe_due(const DownloadTask& task, Instant now) const {
  if (task.state != DownloadTaskState::Pending || task.probe.kind == ProbeKind::None) return false;
  if (task.retry.probe.due_at && *task.retry.probe.due_at > now) return false;
  return !task.dns.wait_deadline || *task.dns.wait_deadline <= now;
}

// Per-segment retry times are not checked here: due_segments filters them when segments are
// actually started.
bool Worker::segments_due(const DownloadTask& task, Instant now) const {
  if (task.state != DownloadTaskState::Pending && task.state != DownloadTaskState::Downloading) {
    return false;
  }
  if (!task.has_plan()) return false;
  return !task.dns.wait_deadline || *task.dns.wait_deadline <= now;
}

// Gives up when the error is not retryable or this target already used max_retries attempts; the
// counter is raised before the delay is computed, so the first retry uses attempt 1.
void Worker::schedule_retry(const std::string& task_id, DownloadError error,
                            const RetryTarget& target) {
  DownloadTask* task = find_task(task_id);
  if (!task) return fail_with(task_id, std::move(error));
  TargetRetry& retry = retry_of(*task, target);
  if (!error.retryable || retry.attempts >= config_.max_retries) {
    return fail_with(task_id, std::move(error));
  }
  const uint32_t attempt = ++retry.attempts;
  retry.fresh_connect = needs_fresh_connect(error);
  // Retry-After from the error, when present, adjusts the computed back-off; the due time is then
  // shared by the target and, on 429/503, by its host.
  const auto delay = with_retry_after(
      backoff_delay(config_.retry_base_delay, config_.retry_max_delay, task_id, attempt, target),
      error.details.retry_after_s);
  const Instant due = platform::clock().steady_now() + delay;
  retry.due_at = due;
  // The task-wide retry count is the highest attempt number of any single target, not a sum.
  task->retry.count = std::max(task->retry.count, attempt);
  task->last_error = error;
  set_state(*task, waiting_state(*task), Announce::Quiet);
  task->probe.kind =
      target.probe ? (target.range_probe ? ProbeKind::Range : ProbeKind::Head) : ProbeKind::None;
  raise_failures(*task);
  const std::optional<uint32_t> status = error.details.http_status;
  // An absent status compares unequal to both values. For 429/503, try_emplace keeps the later of
  // the existing and new host deadlines: an existing deadline 30 s away stays when the new one is
  // 10 s away.
  if (status == 429u || status == 503u) {
    task->retry.concurrency_limit = 1;
    Instant& until = rate_limited_hosts_.try_emplace(task->host(), due).first->second;
    until = std::max(until, due);
  } else if (task->retry.consecutive_failures >= 2) {
    halve_limit(*task);
  }
  const ErrorDetails& d = error.details;
  log_.warn(
      "download retry_scheduled task_id={} target={} segment_id={} attempt={} range_start={} "
      "range_end_exclusive={} target_retry={} task_retry_max={} delay_ms={} code={} message={} "
      "http_status={} curl_code={} curl_message={} committed_bytes={} total_bytes={} "
      "dns_mode={} doh_provider={} retry_after_s={}",
      task_id, target.probe ? "probe" : "segment", log::optional_value(d.segment_id),
      log::optional_value(d.attempt), log::optional_value(d.range_start),
      log::optional_value(d.range_end_exclusive), attempt, task->retry.count, delay.count(),
      error.code_text(), error.message, log::optional_value(d.http_status),
      log::optional_value(d.curl_code), log::optional_value(d.curl_message), task->downloaded_bytes,
      log::optional_value(task->probe.total), log::optional_value(d.dns_mode),
      log::optional_value(d.doh_provider), log::optional_value(d.retry_after_s));
  publish_snapshot(task_id);
}

// Enables best-effort revocation at most once per task: after that it returns false, so a repeated
// revocation error takes the ordinary retry path.
bool Worker::enable_revocation_fallback(const std::string& task_id, const DownloadError& error) {
  DownloadTask* task = find_task(task_id);
  if (!task || task->revocation_best_effort || !is_revocation_unavailable_error(error)) {
    return false;
  }
  task->revocation_best_effort = true;
  log_.warn(
      "download tls_revocation_fallback_enabled task_id={} reason=revocation_unavailable "
      "curl_code={} curl_message={}",
      task_id, log::optional_value(error.details.curl_code),
      log::optional_value(error.details.curl_message));
  return true;
}

// Hosts without a name are skipped; a repeat fallback restarts the 600-second window.
void Worker::fallback_to_ipv4(const std::string& task_id) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const std::string host = task->host();
  if (host.empty()) return;
  ipv4_hosts_.insert_or_assign(host, platform::clock().steady_now() + kIpv4Fallback);
  log_.warn("download ip_family_fallback task_id={} host={} ip_family=ipv4", task_id, host);
}

// Failures counted here raise the consecutive failure count and halve concurrency from the second
// one on, like schedule_retry; a Stale step, which refers to an older DNS epoch, counts nothing.
void Worker::step_dns(const std::string& task_id, DownloadError error, const RetryTarget& target,
                      uint64_t epoch) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const Instant now = platform::clock().steady_now();
  const DnsStep step = on_dns_failure(task->dns, config_.dns_mode, cooldowns_, now, epoch, task_id);
  if (step.kind != DnsStepKind::Stale) {
    raise_failures(*task);
    if (task->retry.consecutive_failures >= 2) halve_limit(*task);
  }
  if (step.change == DnsStep::Change::StrategyChanged) {
    log_.warn("download dns_strategy_changed task_id={} strategy={}", task_id,
              providers_[task->dns.provider].label);
  } else if (step.change == DnsStep::Change::ProviderChanged) {
    log_.warn("download doh_provider_changed task_id={} provider={}", task_id,
              providers_[task->dns.provider].label);
  }
  switch (step.kind) {
    // The target is requeued first so its retry state and probe kind are reset, then started at
    // once.
    case DnsStepKind::RetryNow:
      requeue_target(task_id, target);
      if (target.probe) return start_probe(task_id, target.range_probe);
      return start_segment(task_id);
    case DnsStepKind::RetryAfter:
      return schedule_dns_retry(task_id, target, step.delay);
    case DnsStepKind::Stale:
      return requeue_target(task_id, target);
    // When every strategy failed, the strategy is reset and the target goes through
    // schedule_retry, so back-off and max_retries still apply.
    case DnsStepKind::Exhausted:
      reset_dns_strategy(task->dns, config_.dns_mode, cooldowns_, now);
      return schedule_retry(task_id, dns_all_failed(error), target);
  }
}

// Requeuing does not consume a retry attempt; it forces a fresh connection and makes the target
// due when the task's DNS wait ends, or now if there is none.
void Worker::requeue_target(const std::string& task_id, const RetryTarget& target) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  TargetRetry& retry = retry_of(*task, target);
  retry.due_at = task->dns.wait_deadline.value_or(platform::clock().steady_now());
  retry.fresh_connect = true;
  if (target.probe) task->probe.kind = target.range_probe ? ProbeKind::Range : ProbeKind::Head;
  set_state(*task, waiting_state(*task), Announce::Quiet);
  publish_snapshot(task_id);
}

// The delay is one second plus the step's extra, for example 1000 + 500 = 1500 ms. The deadline is
// task-wide, so it also holds back the task's other probe and segment starts until it passes.
void Worker::schedule_dns_retry(const std::string& task_id, const RetryTarget& target,
                                std::chrono::milliseconds extra) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const auto delay = std::chrono::milliseconds(1000) + extra;
  const Instant due = platform::clock().steady_now() + delay;
  task->dns.wait_deadline = due;
  TargetRetry& retry = retry_of(*task, target);
  retry.due_at = due;
  retry.fresh_connect = true;
  if (target.probe) task->probe.kind = target.range_probe ? ProbeKind::Range : ProbeKind::Head;
  set_state(*task, waiting_state(*task), Announce::Quiet);
  log_.warn("download dns_retry_scheduled task_id={} delay_ms={}", task_id, delay.count());
  publish_snapshot(task_id);
}

}  // namespace lumivane_lib::download::worker
