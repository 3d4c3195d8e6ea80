// What happens when a probe or segment transfer fails: the error is classified and annotated,
// then the recovery steps run in a fixed order (revocation fallback, IPv4 fallback, a DNS
// strategy step, the retry schedule, a resume reset for a rejected range) or the task fails.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "download/error/error_mapping.h"
#include "download/worker/ip_family.h"
#include "download/log.h"
#include "download/manager/messages.h"
#include "download/network/redact.h"
#include "download/storage/storage.h"
#include "download/worker/worker.h"
#include "download/worker/worker_log.h"
#include "platform/clock.h"

namespace lumivane_lib::download::worker {

namespace {

// Asks curl for the address the transfer connected to and maps it to a family label with
// ip_family; curl reporting an error, or having no address because no connection was made, gives
// nullopt.
std::optional<std::string> primary_ip_family(const TransferRecord& record) {
  char* ip = nullptr;
  if (curl_easy_getinfo(record.transfer.handle(), CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip) {
    return std::nullopt;
  }
  return ip_family(ip);
}

// A failure is stale when its task is gone, has already ended, or came from a transfer of an
// earlier generation. Without a record, a failure not tied to a transfer, only the first two tests
// apply.
bool is_stale(const DownloadTask* task, const TransferRecord* record) {
  return !task || is_terminal(task->state) || (record && record->generation != task->generation);
}

}  // namespace

// Completions from an older generation or for a finished task only refresh the snapshot. Otherwise
// the order of the tests decides the error: oversized headers always win, and are marked not
// retryable. A curl error counts only when the handler saw no error status, so those results go on
// to on_probe_done or on_segment_done. A probe that already received body bytes also goes on as
// done whatever curl returned.
void Worker::on_transfer_done(TransferRecord& record, CURLcode result) {
  const DownloadTask* task = find_task(record.task_id);
  if (!task || task->generation != record.generation || is_terminal(task->state)) {
    log_.debug("download stale_completion_discarded task_id={} generation={}", record.task_id,
               record.generation);
    publish_snapshot(record.task_id);
    return;
  }
  const network::TransferHandler& handler = record.transfer.handler();
  std::optional<DownloadError> error;
  if (handler.headers_too_large) {
    error = DownloadError::make(ErrorCode::HttpUnexpectedStatus,
                                std::string(messages::kHeadersTooLarge), false);
  } else if (result != CURLE_OK && !handler.error_status &&
             !(record.is_probe() && handler.body_seen)) {
    error = error::curl_error(result, record.transfer.error_text());
    // A body byte already arrived, so the connection was up and the timeout came from a stalled
    // transfer, not from connecting.
    if (error->code == ErrorCode::ConnectTimeout && handler.first_body_byte_at) {
      error->code = ErrorCode::LowSpeedTimeout;
    }
  }
  if (error && record.is_probe()) {
    return handle_probe_failure(record.task_id, std::get<ProbeTransfer>(record.kind).range,
                                std::move(*error), &record);
  }
  if (error) {
    return handle_segment_failure(record.task_id, record.segment().segment_id, std::move(*error),
                                  &record);
  }
  if (record.is_probe()) return on_probe_done(record);
  on_segment_done(record);
}

// The DNS annotation names the provider the transfer resolved through, else the task's current DoH
// provider. Without a record the attempt number is derived: two probe attempts so far give attempt
// 3.
void Worker::handle_probe_failure(const std::string& task_id, bool range_probe, DownloadError error,
                                  const TransferRecord* record) {
  DownloadTask* task = find_task(task_id);
  if (is_stale(task, record)) {
    log_.debug("download stale_failure_ignored task_id={} code={}", task_id, error.code_text());
    return;
  }
  std::optional<uint8_t> provider = record ? record->doh_provider : std::nullopt;
  if (!provider && task->dns.on_doh) provider = task->dns.provider;
  annotate_dns_error(error, config_.dns_mode, provider);
  error.details.attempt = record ? record->attempt : task->retry.probe.attempts + 1;
  if (record) error.details.ip_family = primary_ip_family(*record);
  recover(task_id, std::move(error), RetryTarget::for_probe(range_probe), record);
}

// With no record, a segment that has no retry entry yet counts as attempt 1, and one with 2
// attempts counts as attempt 3. The range and IP family come only from a record.
void Worker::handle_segment_failure(const std::string& task_id, uint32_t segment_id,
                                    DownloadError error, const TransferRecord* record) {
  DownloadTask* task = find_task(task_id);
  if (is_stale(task, record)) {
    log_.debug("download stale_failure_ignored task_id={} code={}", task_id, error.code_text());
    return;
  }
  std::optional<uint8_t> provider = record ? record->doh_provider : std::nullopt;
  if (!provider && task->dns.on_doh) provider = task->dns.provider;
  annotate_dns_error(error, config_.dns_mode, provider);
  auto retry = task->retry.segments.find(segment_id);
  error.details.attempt =
      record ? record->attempt
             : (retry == task->retry.segments.end() ? 1 : retry->second.attempts + 1);
  error.details.segment_id = segment_id;
  if (record) {
    error.details.range_start = record->segment().range_start;
    error.details.range_end_exclusive = record->segment().range_end_exclusive;
    error.details.ip_family = primary_ip_family(*record);
  }
  // The probe said ranges work but the server has now refused one, so retrying this segment cannot
  // help; the whole download restarts without ranges instead.
  if (error.code == ErrorCode::RangeUnsupported && task->probe.range_supported) {
    return resume_reset_for_range(task_id, error);
  }
  // What the failed transfer already delivered is written and recorded before any retry, so a
  // retry resumes after it. A failed checkpoint ends the task at the Flush stage rather than
  // retrying.
  if (auto checkpoint = checkpoint_transfer(task_id); !checkpoint) {
    return record_failure(task_id, checkpoint.error(), DownloadFailureStage::Flush);
  }
  recover(task_id, std::move(error), RetryTarget::for_segment(segment_id), record);
}

// The steps run in order. A revocation fallback forces the error retryable and skips the rest. An
// IPv6 connect failure switches the task to IPv4 but still falls through to the later steps. DNS
// errors go to step_dns with the DNS epoch the failing transfer used, else the task's current one,
// or 0 once the task is gone.
void Worker::recover(const std::string& task_id, DownloadError error, const RetryTarget& target,
                     const TransferRecord* record) {
  if (enable_revocation_fallback(task_id, error)) {
    error.retryable = true;
    return schedule_retry(task_id, std::move(error), target);
  }
  if (error.code == ErrorCode::ConnectFailed && error.details.ip_family == "ipv6") {
    fallback_to_ipv4(task_id);
  }
  if (is_dns_error(error.code)) {
    const DownloadTask* task = find_task(task_id);
    const uint64_t epoch = record ? record->dns_epoch : (task ? task->dns.epoch : 0);
    return step_dns(task_id, std::move(error), target, epoch);
  }
  schedule_retry(task_id, std::move(error), target);
}

// Restarts the task from byte 0 without ranges. The generation is bumped first, so completions and
// failures of the aborted transfers are later discarded as stale. The abort's result is ignored
// because the part file it would checkpoint is deleted anyway.
void Worker::resume_reset_for_range(const std::string& task_id, const DownloadError& error) {
  (void)abort_task_transfers(task_id);  // the part file is removed below
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  ++task->generation;
  task->probe.range_supported = false;
  task->plan.drop();
  task->retry.segments.clear();
  const std::string detail = fmt::format("Range fallback: {}", error.message);
  log_.warn("download resume_reset task_id={} reason=range_unsupported detail={}", task_id, detail);
  // The part file goes first, then the sidecar; the first removal that fails ends the task at the
  // Prepare stage and leaves the later file in place.
  for (auto [path, tag] :
       {std::pair{&task->paths.part_path, DownloadFileOperation::RemovePart},
        std::pair{&task->paths.metadata_path, DownloadFileOperation::RemoveMetadata}}) {
    if (auto removed = storage::remove_file(*path, tag); !removed) {
      return record_failure(task_id, removed.error(), DownloadFailureStage::Prepare);
    }
  }
  if (auto prepared = prepare_task(task_id); !prepared) {
    return record_failure(task_id, prepared.error(), DownloadFailureStage::Prepare);
  }
  // The task is looked up again after prepare_task, and a task that is gone by then is left alone.
  task = find_task(task_id);
  if (!task) return;
  // last_error keeps the original code and details; only its message gains the "Range fallback: "
  // prefix.
  DownloadError fallback = error;
  fallback.message = detail;
  task->last_error = std::move(fallback);
  publish_snapshot(task_id);
  start_segment(task_id);
}

// The running transfers are aborted and a checkpoint is taken so progress survives for a later
// resume. If either fails, that error is only logged and the task still fails with the original
// error.
void Worker::record_failure(const std::string& task_id, DownloadError error,
                            DownloadFailureStage stage) {
  DownloadTask* task = find_task(task_id);
  if (!task || is_terminal(task->state)) {
    log_.debug("download stale_failure_ignored task_id={} code={}", task_id, error.code_text());
    return;
  }
  auto checkpoint = abort_task_transfers(task_id);
  if (checkpoint) checkpoint = checkpoint_task(task_id);
  if (!checkpoint) {
    const DownloadError& lost = checkpoint.error();
    log_.error(
        "download failure_checkpoint_failed task_id={} code={} message={} source={} os_error={} "
        "os_message={} file_operation={} path={}",
        task_id, lost.code_text(), lost.message, log::optional_value(lost.details.source),
        log::optional_value(lost.details.os_error), log::optional_value(lost.details.os_message),
        log::optional_value(lost.details.file_operation), log::optional_value(lost.details.path));
  }
  task = find_task(task_id);
  if (!task) return;
  const DownloadTaskState before = task->state;
  // Set quietly; the snapshot published at the end carries the Failed state and the error
  // together.
  set_state(*task, DownloadTaskState::Failed, Announce::Quiet);
  task->last_error = error;
  task->failure = error;
  task->running.clear();
  task->plan.close_part_file();
  // A provider label is logged only when the task resolves through DoH and its index lies inside
  // providers_.
  const std::optional<std::string> provider =
      task->dns.on_doh && task->dns.provider < providers_.size()
          ? std::optional<std::string>(providers_[task->dns.provider].label)
          : std::nullopt;
  // The task is still marked Failed, but it is logged at info level without the full failure line.
  if (auto held = storage::part_held_elsewhere(error)) {
    // Not a failure of this machine's disk: another live run downloads the same file, and the
    // manager waits for it (download waiting_for_other_run).
    log_.info("download part_file_held_by_other_run task_id={} part_path={}", task_id, *held);
    publish_snapshot(task_id);
    return;
  }
  log_.error(
      "download failure task_id={} generation={} state={} stage={} {} downloaded_bytes={} "
      "total_bytes={} retry_count={} dns_mode={} doh_provider={} ip_family={} host={} url={}",
      task_id, task->generation, state_name(before), stage_name(stage), error_fields(error),
      task->downloaded_bytes, log::optional_value(task->probe.total), task->retry.count,
      dns_mode_text(config_.dns_mode), log::optional_value(provider),
      log::optional_value(error.details.ip_family), task->host(),
      redact::redact_url(task->effective_url()));
  publish_snapshot(task_id);
}

// The stage logged with the failure comes from the error code alone.
void Worker::fail_with(const std::string& task_id, DownloadError error) {
  const DownloadFailureStage stage = failure_stage(error.code);
  record_failure(task_id, std::move(error), stage);
}

// True means the task may go on: it is gone, the mode is not doh_only, it already resolves through
// DoH, or a provider is free again. False means the task was either failed or parked as Pending.
bool Worker::wait_for_doh_cooldown(const std::string& task_id, ProbeKind kind) {
  DownloadTask* task = find_task(task_id);
  if (!task || config_.dns_mode != DnsMode::DohOnly || task->dns.on_doh) return true;
  const Instant now = platform::clock().steady_now();
  if (auto provider = first_available_provider(cooldowns_, now)) {
    // A doh_only task never falls back to the system resolver: it takes the provider that has
    // come back.
    task->dns.on_doh = true;
    task->dns.provider = *provider;
    task->dns.provider_failures = 0;
    return true;
  }
  // A machine that reaches no provider at all has nothing to wait for: name resolution failed.
  if (std::none_of(providers_.begin(), providers_.end(),
                   [](const RoutedProvider& provider) { return provider.reachable; })) {
    fail_with(task_id,
              dns_all_failed(error::curl_error(
                  CURLE_COULDNT_RESOLVE_HOST, "no DNS-over-HTTPS provider is reachable")));
    return false;
  }
  // The wait ends at the earliest cooldown expiry. It is capped at kProviderCooldown from now, and
  // with no cooldown entries at all it is exactly that long.
  std::optional<Instant> earliest;
  for (const auto& [index, until] : cooldowns_) {
    if (!earliest || until < *earliest) earliest = until;
  }
  // A provider that is never reachable must not make the wait endless.
  task->dns.wait_deadline = std::min(earliest.value_or(now + kProviderCooldown),
                                     now + kProviderCooldown);
  // Records which probe the task was about to run before it is parked in Pending.
  task->probe.kind = kind;
  set_state(*task, DownloadTaskState::Pending, Announce::Quiet);
  log_.warn("download doh_only_waiting_for_provider_cooldown task_id={}", task_id);
  publish_snapshot(task_id);
  return false;
}

}  // namespace lumivane_lib::download::worker
