// The worker's records: one `DownloadTask` per task id and one `TransferRecord` per running
// transfer. Only the worker thread touches them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "download/error/error.h"
#include "download/metadata/task_metadata.h"
#include "download/network/network.h"
#include "download/storage/task_paths.h"
#include "download/worker/committed_ranges.h"
#include "download/worker/dns_strategy.h"
#include "download/worker/segment_write_buffer.h"
#include "download/storage/verify.h"
#include "download/worker/task_state.h"
#include "platform/file.h"

namespace lumivane_lib::download::worker {

enum class ProbeKind { None, Head, Range };

// The host of a URL in lower case; empty when the URL has none or does not parse.
std::string url_host(const std::string& url);

// The retry bookkeeping of the probe or of one segment. `attempts` counts the retries scheduled
// so far and survives the restart of the target, so the retry limit holds across restarts; it
// is cleared only by Start/Resume, a resume reset, and a segment's success.
struct TargetRetry {
  std::optional<Instant> due_at;
  uint32_t attempts = 0;
  bool fresh_connect = false;
};

// What the verification of a fully transferred task does in its next loop turn.
enum class VerifyStep : uint8_t { None, CheckSize, Hash, Commit };

// The running SHA-256 of the part file's bytes from offset 0 on. While the task downloads it
// follows the committed prefix; the verification continues it to the end of the file. The part
// file closed or reopened forgets it (hashing starts again from the first byte); a write below
// the hashed offset, or a failure while hashing ahead, forgets it and stops hashing ahead until
// the part file is reopened, so the verification hashes the whole file.
struct TaskDigest {
  std::optional<verify::PartDigest> part;
  bool ahead_stopped = false;
  VerifyStep step = VerifyStep::None;

  uint64_t hashed() const { return part ? part->hashed() : 0; }
  void forget() { part.reset(); }
  void stop_ahead() {
    part.reset();
    ahead_stopped = true;
  }
};

// What the probe asks for and what it learned.
struct TaskProbe {
  ProbeKind kind = ProbeKind::None;
  std::optional<uint64_t> total;
  bool range_supported = false;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> final_url;
};

// The retry bookkeeping of the probe and of each segment, and the pace it sets.
struct TaskRetry {
  TargetRetry probe;
  std::map<uint32_t, TargetRetry> segments;
  uint32_t count = 0;
  uint64_t concurrency_limit = 1;
  uint32_t consecutive_failures = 0;

  // Start/Resume: nothing counted or scheduled, one transfer at a time.
  void restart() { *this = {}; }
  // Pause/Cancel: no retry stays scheduled.
  void unschedule() {
    probe.due_at.reset();
    segments.clear();
  }
};

// The prepared plan inside the metadata that the sidecar stores (absent until prepared), the
// part file it fills and what is known about the bytes written into it.
struct TaskPlan {
  std::optional<TaskMetadata> metadata;
  platform::File part_file;
  std::set<uint32_t> completed_segments;
  CommittedRanges committed;
  TaskDigest digest;
  // Bytes written since the disk was last asked to start writing the part file out.
  uint64_t unwritten_out = 0;

  bool prepared() const { return metadata && !metadata->segments.empty(); }
  // The writer lock alone, once the part file is closed for its commit (close_for_commit).
  platform::File commit_lock;

  // Closes the part file; the bytes hashed so far are forgotten with it.
  void close_part_file() {
    part_file.close();
    commit_lock.close();
    digest.forget();
  }
  // Closes the part file for writing before its commit, keeping its writer lock until
  // close_part_file: no other run takes the finished file over before it has its final name, or
  // before a failed commit has been handled.
  void close_for_commit() {
    commit_lock = part_file.keep_holds_only();
    digest.forget();
  }
  // The part file closed, the plan and its progress dropped.
  void drop() {
    close_part_file();
    metadata.reset();
    completed_segments.clear();
    committed.clear();
  }
};

struct DownloadTask {
  // The request.
  std::string task_id;
  std::string url;
  std::string file_name;
  std::string expected_sha256;
  TaskPaths paths;

  DownloadTaskState state = DownloadTaskState::Pending;
  uint64_t generation = 0;
  bool started = false;

  TaskProbe probe;
  TaskRetry retry;
  TaskPlan plan;
  // Written bytes not yet shown in the published snapshot.
  bool progress_unpublished = false;

  std::set<uint64_t> running;  // transfer tokens

  DnsState dns;
  bool revocation_best_effort = false;

  std::optional<DownloadError> last_error;
  std::optional<DownloadError> failure;

  // Snapshot values kept here.
  uint64_t downloaded_bytes = 0;
  uint64_t speed = 0;
  Instant speed_sample_at{};
  uint64_t speed_sample_bytes = 0;
  std::optional<std::string> committed_path;

  bool has_plan() const { return plan.prepared(); }
  // The host of the final URL, else of the request URL (lower case; empty when none).
  std::string host() const;
  std::string effective_url() const { return probe.final_url.value_or(url); }
};

struct ProbeTransfer {
  bool range = false;
};

struct SegmentTransfer {
  uint32_t segment_id = 0;
  uint64_t range_start = 0;
  uint64_t range_end_exclusive = 0;
  bool ranged = false;
};

struct TransferRecord {
  uint64_t token = 0;
  std::string task_id;
  uint64_t generation = 0;
  std::variant<ProbeTransfer, SegmentTransfer> kind;
  uint32_t attempt = 1;
  network::Transfer transfer;
  // The resolver in use: a provider index, or none for the system resolver.
  std::optional<uint8_t> doh_provider;
  uint64_t dns_epoch = 0;
  std::optional<Instant> connected_at;
  uint64_t next_write_offset = 0;
  // The response of this transfer passed its checks (they run once, on its first body bytes).
  bool response_checked = false;
  // Body bytes taken from libcurl and not written yet; they end at `next_write_offset` and come
  // before any of the transfer's bytes in its handler's buffer or in the write queue.
  SegmentWriteBuffer pending;

  bool is_probe() const { return std::holds_alternative<ProbeTransfer>(kind); }
  const SegmentTransfer& segment() const { return std::get<SegmentTransfer>(kind); }
};

}  // namespace lumivane_lib::download::worker
