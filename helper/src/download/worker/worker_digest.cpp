// The running SHA-256 of each part file and the Verifying state's turns.
//
// While a task downloads, a turn whose transfers have nothing to read hashes up to one slice of
// the bytes written contiguously from offset 0, read back from the part file, in the time it
// would otherwise wait (Worker::poll). Once every segment is in, the task is Verifying
// and each turn does one step: the size check, one slice of hashing (continuing the running
// digest), the digest check, then the commit. Commands are handled at the start of every turn
// by the normal command path, so a Cancel or Shutdown takes effect between two slices; a task
// that left Verifying ends its verification with "download verification_interrupted".
//
// The running digest describes bytes read from the file itself (also those a resumed sidecar
// vouches for), and it is forgotten whenever those bytes could have changed: the part file is
// closed or reopened, or a write lands below the hashed offset. Such a write (a segment fetched
// again from its start) or a failure while hashing ahead also stops hashing ahead until the part
// file is reopened: the verification then hashes the whole file, and bytes that are about to be
// rewritten are not hashed over and over.
#include <fmt/format.h>

#include "download/log.h"
#include "download/manager/messages.h"
#include "download/storage/storage.h"
#include "download/worker/worker.h"

namespace lumivane_lib::download::worker {

void Worker::hash_ahead() {
  for (auto& [id, task] : tasks_) {
    if (task.state == DownloadTaskState::Downloading) hash_ahead(task);
  }
}

void Worker::hash_ahead(DownloadTask& task) {
  TaskDigest& digest = task.plan.digest;
  if (digest.ahead_stopped || !task.plan.part_file.is_open()) return;
  const uint64_t contiguous = task.plan.committed.prefix_end();
  const uint64_t hashed = digest.hashed();
  if (contiguous <= hashed) return;
  if (!digest.part) {
    auto opened = verify::PartDigest::open(task.paths.part_path);
    if (!opened) {
      digest.stop_ahead();
      log_.debug("download digest_ahead_stopped task_id={} reason={}", task.task_id,
                 opened.error().message);
      return;
    }
    digest.part.emplace(std::move(*opened));
    log_.debug("download digest_ahead_started task_id={}", task.task_id);
  }
  const uint64_t slice = std::min<uint64_t>(contiguous - hashed, verify::kSliceSize);
  auto ended = digest.part->step(static_cast<size_t>(slice));
  // The file ending before bytes that were written is as suspect as a failed read.
  if (!ended || *ended) {
    digest.stop_ahead();
    log_.debug("download digest_ahead_stopped task_id={} reason={}", task.task_id,
               ended ? std::string("end of file below the written bytes") : ended.error().message);
  }
}

bool Worker::hash_ahead_waiting() const {
  for (const auto& [id, task] : tasks_) {
    const TaskPlan& plan = task.plan;
    if (task.state == DownloadTaskState::Downloading && !plan.digest.ahead_stopped &&
        plan.part_file.is_open() && plan.committed.prefix_end() > plan.digest.hashed()) {
      return true;
    }
  }
  return false;
}

bool Worker::verification_waiting() const {
  for (const auto& [id, task] : tasks_) {
    if (task.state == DownloadTaskState::Verifying && task.plan.digest.step != VerifyStep::None) {
      return true;
    }
  }
  return false;
}

void Worker::verify_tasks() {
  std::vector<std::string> ids;
  for (const auto& [id, task] : tasks_) {
    if (task.plan.digest.step != VerifyStep::None) ids.push_back(id);
  }
  for (const std::string& id : ids) verify_turn(id);
}

void Worker::verify_turn(const std::string& task_id) {
  DownloadTask* task = find_task(task_id);
  if (!task) return;
  if (shutdown_ || task->state != DownloadTaskState::Verifying) {
    task->plan.digest.step = VerifyStep::None;
    task->plan.digest.forget();
    log_.info("download verification_interrupted task_id={}", task_id);
    return;
  }
  DownloadResult<void> done = [&]() -> DownloadResult<void> {
    switch (task->plan.digest.step) {
      case VerifyStep::CheckSize:
        return check_part_size(*task);
      case VerifyStep::Hash:
        return hash_slice(*task);
      case VerifyStep::Commit:
        return commit_verified(*task);
      case VerifyStep::None:
        break;
    }
    return {};
  }();
  if (!done) fail_completion(task_id, done.error());
}

DownloadResult<void> Worker::check_part_size(DownloadTask& task) {
  const uint64_t total = *task.probe.total;
  const std::string& part_path = task.paths.part_path;
  auto length = [&]() -> platform::Result<uint64_t> {
    auto file = platform::open_for_read(part_path);
    if (!file) return file.error();
    return file->size();
  }();
  if (!length) {
    return fail(error_from_io(ErrorCode::SizeVerifyFailed, DownloadFileOperation::VerifySize,
                              part_path, length.error()));
  }
  if (*length != total) {
    return fail(
        DownloadError::make(ErrorCode::SizeVerifyFailed,
                            fmt::format(fmt::runtime(messages::kSizeVerify), total, *length)));
  }
  if (task.plan.digest.ahead_stopped) task.plan.digest.forget();  // hashed from byte 0
  log_.debug("download verification_hashed_ahead task_id={} hashed_bytes={} total_bytes={}",
             task.task_id, task.plan.digest.hashed(), total);
  task.plan.digest.step = VerifyStep::Hash;
  return {};
}

DownloadResult<void> Worker::hash_slice(DownloadTask& task) {
  TaskDigest& digest = task.plan.digest;
  if (!digest.part) {
    auto opened = verify::PartDigest::open(task.paths.part_path);
    if (!opened) return fail(opened.error());
    digest.part.emplace(std::move(*opened));
  }
  auto ended = digest.part->step(verify::kSliceSize);
  if (!ended) return fail(ended.error());
  if (!*ended) return {};
  auto checked = digest.part->check(task.expected_sha256);
  digest.forget();
  if (!checked) return fail(checked.error());
  log_.info("download verification_completed task_id={}", task.task_id);
  digest.step = VerifyStep::Commit;
  return {};
}

// The part file is closed before the commit and the task is published as Completed only after
// it, so nobody who takes the committed file finds it still open for writing (a setup program
// started from it would be refused). Its writer lock alone is held until the file has its final
// name (or a failed commit has been handled), so no other run takes the finished part file over
// in between.
DownloadResult<void> Worker::commit_verified(DownloadTask& task) {
  task.plan.digest.step = VerifyStep::None;
  task.plan.close_for_commit();
  auto final_path = storage::commit_final(task.paths);
  if (!final_path) return fail(final_path.error());
  task.plan.close_part_file();
  task.committed_path = *final_path;
  set_state(task, DownloadTaskState::Completed, Announce::Quiet);
  task.plan.metadata.reset();
  log_.info("download completed task_id={} final_path={}", task.task_id, *final_path);
  publish_snapshot(task.task_id);
  return {};
}

}  // namespace lumivane_lib::download::worker
