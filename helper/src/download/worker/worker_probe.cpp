// The probe: one HEAD (or a one-byte Range GET) that learns the file's size, range support,
// validators and final URL before anything is transferred.
#include <fmt/format.h>

#include "download/error/error_mapping.h"
#include "download/log.h"
#include "download/manager/messages.h"
#include "download/network/redact.h"
#include "download/worker/response_checks.h"
#include "download/worker/response_headers.h"
#include "download/worker/worker.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace lumivane_lib::download::worker {

namespace {

// The return code of curl_easy_getinfo is ignored: status starts at 0, so a transfer without a
// response code yields 0, and on_probe_done treats 0 as a failed status for both probe kinds.
uint32_t response_status(const TransferRecord& record) {
  long status = 0;
  curl_easy_getinfo(record.transfer.handle(), CURLINFO_RESPONSE_CODE, &status);
  return static_cast<uint32_t>(status);
}

// An unavailable or empty URL gives nullopt, so on_probe_done keeps the final_url it already had
// instead of overwriting it with an empty string.
std::optional<std::string> effective_url(const TransferRecord& record) {
  char* url = nullptr;
  if (curl_easy_getinfo(record.transfer.handle(), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
      !url || !*url) {
    return std::nullopt;
  }
  return std::string(url);
}

bool https_to_http(const std::string& url, const std::string& effective) {
  return platform::path::ascii_lower(url).starts_with("https:") &&
         platform::path::ascii_lower(effective).starts_with("http:");
}

}  // namespace

// Gates run in a fixed order: DoH cooldown, host rate limit, task DNS wait, then the global
// connection cap. A deferred probe only records its kind (and, for a rate-limited host, the host's
// deadline as due_at), so probe_due can pick it up later.
void Worker::start_probe(const std::string& task_id, bool range_probe) {
  const ProbeKind kind = range_probe ? ProbeKind::Range : ProbeKind::Head;
  if (!wait_for_doh_cooldown(task_id, kind)) return;
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const Instant now = platform::clock().steady_now();
  // Hosts enter this map in schedule_retry on a 429 or 503 response; a deadline in the past no
  // longer blocks.
  if (auto limited = rate_limited_hosts_.find(task->host());
      limited != rate_limited_hosts_.end() && limited->second > now) {
    task->probe.kind = kind;
    task->retry.probe.due_at = limited->second;
    return;
  }
  if (task->dns.wait_deadline && *task->dns.wait_deadline > now) {
    task->probe.kind = kind;
    return;
  }
  // A queued probe gets no due_at, so probe_due reports it due again as soon as the task is
  // Pending.
  if (transfers_.size() >= config_.max_total_connections) {
    task->probe.kind = kind;
    log_.debug("download probe_queued task_id={} range_probe={}", task_id, range_probe);
    return;
  }
  auto transfer = network::Transfer::create(body_capacity_);
  if (!transfer) return fail_with(task_id, transfer.error());
  network::TransferOptions options = transfer_options(*task, task->retry.probe.fresh_connect);
  options.url = task->url;
  if (auto configured = network::configure_transfer(*transfer, config_, options); !configured) {
    return fail_with(task_id, configured.error());
  }
  // The range probe asks for only the first byte ("0-0"); the HEAD probe asks for headers without
  // a body.
  const CURLcode rc = range_probe ? curl_easy_setopt(transfer->handle(), CURLOPT_RANGE, "0-0")
                                  : curl_easy_setopt(transfer->handle(), CURLOPT_NOBODY, 1L);
  if (rc != CURLE_OK) return fail_with(task_id, error::curl_error(rc, transfer->error_text()));
  transfer->handler().body_refused = true;
  // The token 0 is a placeholder: attach_transfer assigns the real one. The attempt number counts
  // this run, so a first probe is attempt 1.
  TransferRecord record{
      .token = 0,
      .task_id = task_id,
      .generation = task->generation,
      .kind = ProbeTransfer{range_probe},
      .attempt = task->retry.probe.attempts + 1,
      .transfer = std::move(transfer).value(),
      .doh_provider = task->dns.on_doh ? std::optional<uint8_t>(task->dns.provider) : std::nullopt,
      .dns_epoch = task->dns.epoch,
      .connected_at = std::nullopt,
      .next_write_offset = 0,
      .response_checked = false,
      .pending = {}};
  const uint32_t attempt = record.attempt;
  // On failure the probe kind is restored so the probe stays pending; the task is looked up again
  // because attach_transfer can call fail_with before returning false.
  if (!attach_transfer(std::move(record))) {
    if ((task = find_task(task_id))) task->probe.kind = kind;
    return;
  }
  // Success clears every pending-probe marker, including the DNS wait, so probe_due does not start
  // a second probe for this task.
  task = find_task(task_id);
  if (!task) return;
  task->probe.kind = ProbeKind::None;
  task->retry.probe.due_at.reset();
  task->retry.probe.fresh_connect = false;
  task->dns.wait_deadline.reset();
  log_.info("download probe_started task_id={} generation={} attempt={} range_probe={} url={}",
            task_id, task->generation, attempt, range_probe, redact::redact_url(task->url));
}

void Worker::on_probe_done(TransferRecord& record) {
  const std::string& task_id = record.task_id;
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  const bool range_probe = std::get<ProbeTransfer>(record.kind).range;
  const uint32_t status = response_status(record);
  // The final URL is recorded before any status check, so even a failed probe keeps where the
  // redirects led.
  if (auto url = effective_url(record)) task->probe.final_url = *url;
  const std::vector<std::string>& headers = record.transfer.handler().header_lines;
  if (!range_probe) {
    // Servers that reject HEAD with 404, 405 or 501 get a second chance through a one-byte Range
    // GET instead of a failure.
    if (status == 404 || status == 405 || status == 501) {
      log_.info("download probe_head_fallback_to_range task_id={} http_status={}", task_id, status);
      return start_probe(task_id, /*range_probe=*/true);
    }
    if (status != 200) {
      return handle_probe_failure(task_id, false, status_error(status, headers), &record);
    }
  } else if (status != 200 && status != 206 && status != 416) {
    return handle_probe_failure(task_id, true, status_error(status, headers), &record);
  }
  const ProbeSize size = evaluate_probe_size(range_probe, status, headers);
  // The size evaluation can itself ask for a range probe, for example when a HEAD response does
  // not settle the size.
  if (std::holds_alternative<NeedRangeProbe>(size)) return start_probe(task_id, true);
  if (auto* error = std::get_if<DownloadError>(&size)) return fail_with(task_id, *error);
  // A downgrade from https to plain http fails the task outright rather than going through the
  // retry path.
  if (https_to_http(task->url, task->effective_url())) {
    return fail_with(task_id, DownloadError::make(ErrorCode::RedirectRejected,
                                                  std::string(messages::kHttpsToHttp)));
  }
  task->probe.total = std::get<uint64_t>(size);
  task->probe.range_supported = probe_range_support(range_probe, status, headers);
  task->probe.etag = find_header(headers, "etag");
  task->probe.last_modified = find_header(headers, "last-modified");
  if (!task->probe.final_url) task->probe.final_url = task->url;
  publish_snapshot(task_id);
  log_.info("download probe_validated task_id={} total_bytes={} range_supported={}", task_id,
            *task->probe.total, task->probe.range_supported);
  // Preparation errors are recorded with the Prepare stage; the task is then looked up again,
  // since preparation can change the task map.
  if (auto prepared = prepare_task(task_id); !prepared) {
    return record_failure(task_id, prepared.error(), DownloadFailureStage::Prepare);
  }
  task = find_task(task_id);
  if (!task) return;
  const auto& segments = task->plan.metadata->segments;
  // A resumed plan whose segments are all committed, or a zero-byte file, goes straight to
  // complete_task without any segment transfer.
  const bool work_left = std::any_of(segments.begin(), segments.end(), [](const auto& segment) {
    return segment.committed_end < segment.end_exclusive;
  });
  if (work_left && *task->probe.total > 0) return start_segment(task_id);
  complete_task(task_id);
}

}  // namespace lumivane_lib::download::worker
