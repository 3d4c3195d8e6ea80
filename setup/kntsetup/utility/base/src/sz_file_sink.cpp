#include "sz_file_sink.h"

#include <algorithm>
#include <cstring>

namespace kntsetup::detail {

namespace {

// Data is handed over in pieces of at most this size, and pieces holding at most this much memory
// wait for the writer, so the extraction's memory stays small whatever the size of the files.
constexpr size_t kPieceBytes = size_t{1} << 20;
constexpr size_t kMaxQueuedBytes = size_t{8} << 20;
// A new piece starts this small and doubles up to kPieceBytes as a file's data arrives.
constexpr size_t kFirstPieceBytes = size_t{16} << 10;
// An idle writer is woken once this many jobs or bytes are queued (a small file is three jobs),
// so many small files cost one hand-over instead of one each.
constexpr size_t kBatchJobs = 96;
constexpr size_t kBatchBytes = size_t{1} << 20;

}  // namespace

FileSink::FileSink() : thread_([this] { run(); }) {}

FileSink::~FileSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  work_.notify_all();
  thread_.join();
}

void FileSink::wake_writer_locked() {
  if (writer_idle_ && !jobs_.empty()) {
    writer_idle_ = false;  // one wake-up, however many jobs follow before the writer runs
    work_.notify_one();
  }
}

void FileSink::push(Job job, size_t bytes) {
  std::unique_lock lock(mutex_);
  if (queued_bytes_ + bytes > kMaxQueuedBytes && queued_bytes_ > 0) {
    wake_writer_locked();
    room_.wait(lock, [&] { return queued_bytes_ + bytes <= kMaxQueuedBytes || queued_bytes_ == 0; });
  }
  jobs_.push_back(std::move(job));
  queued_bytes_ += bytes;
  batch_bytes_ += bytes;
  if (jobs_.size() >= kBatchJobs || batch_bytes_ >= kBatchBytes) wake_writer_locked();
}

void FileSink::flush_pending() {
  if (pending_.empty()) return;
  const size_t bytes = pending_.capacity();  // the memory it holds until written
  push(Data{std::move(pending_)}, bytes);
  pending_ = {};
}

void FileSink::begin(platform::file_writer::ReplacingFile file, std::string path) {
  push(Begin{std::move(file), std::move(path)}, 0);
}

void FileSink::append(const void* data, size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  while (size > 0) {
    if (pending_.capacity() == 0) {
      std::lock_guard lock(mutex_);
      if (!spare_pieces_.empty()) {
        pending_ = std::move(spare_pieces_.back());
        spare_pieces_.pop_back();
      }
    }
    if (pending_.size() + size > pending_.capacity() && pending_.capacity() < kPieceBytes) {
      // A small file takes a small piece: a full piece for each would cost a mapping per file.
      // A reused piece grows only when the data does not fit it.
      pending_.reserve(std::min(kPieceBytes, std::max({pending_.size() + size,
                                                       2 * pending_.capacity(), kFirstPieceBytes})));
    }
    const size_t take = std::min(size, kPieceBytes - pending_.size());
    pending_.insert(pending_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    if (pending_.size() == kPieceBytes) flush_pending();
  }
}

void FileSink::finish(std::optional<platform::file_writer::FileTime> last_write,
                      bool read_only, bool executable) {
  flush_pending();
  push(Finish{last_write, read_only, executable}, 0);
}

void FileSink::abandon() {
  pending_.clear();
  push(Abandon{}, 0);
}

FileSink::Report FileSink::take_report_locked() {
  Report report{std::move(done_), failed_};
  done_.clear();
  return report;
}

FileSink::Report FileSink::collect() {
  std::lock_guard lock(mutex_);
  return take_report_locked();
}

FileSink::Report FileSink::drain() {
  flush_pending();
  std::unique_lock lock(mutex_);
  wake_writer_locked();
  room_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  return take_report_locked();
}

void FileSink::publish_locked() {
  done_.insert(done_.end(), std::make_move_iterator(placed_.begin()),
               std::make_move_iterator(placed_.end()));
  placed_.clear();
  for (auto& piece : returned_pieces_) spare_pieces_.push_back(std::move(piece));
  returned_pieces_.clear();
  failed_ = writer_failed_;
}

void FileSink::run() {
  std::unique_lock lock(mutex_);
  std::deque<Job> batch;
  while (true) {
    writer_idle_ = true;
    work_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    writer_idle_ = false;
    if (stopping_) break;
    batch.swap(jobs_);
    batch_bytes_ = 0;
    busy_ = true;
    lock.unlock();
    size_t bytes = 0;
    for (Job& job : batch) {
      if (std::holds_alternative<Data>(job)) bytes += std::get<Data>(job).bytes.capacity();
      if (writer_failed_) {  // after a failure nothing more is put in place
        current_.reset();
      } else {
        handle(job);
      }
    }
    batch.clear();
    lock.lock();
    publish_locked();
    busy_ = false;
    queued_bytes_ -= bytes;
    room_.notify_all();
  }
  current_.reset();  // an unfinished file is removed
}

void FileSink::handle(Job& job) {
  if (auto* begin = std::get_if<Begin>(&job)) {
    current_.emplace(std::move(begin->file));
    current_path_ = std::move(begin->path);
    current_failed_ = false;
  } else if (auto* data = std::get_if<Data>(&job)) {
    if (current_ && !current_failed_ && !current_->write(data->bytes)) current_failed_ = true;
    data->bytes.clear();
    returned_pieces_.push_back(std::move(data->bytes));
  } else if (auto* finish = std::get_if<Finish>(&job)) {
    if (!current_) return;
    if (finish->last_write) current_->set_last_write_time(*finish->last_write);
    if (finish->read_only) current_->set_attributes(platform::file_writer::kAttributeReadOnly);
    current_->set_executable(finish->executable);
    const bool placed = !current_failed_ && current_->commit();
    current_.reset();
    if (placed) {
      placed_.push_back(std::move(current_path_));
    } else {
      writer_failed_ = true;
    }
  } else {
    current_.reset();
  }
}

}  // namespace kntsetup::detail
