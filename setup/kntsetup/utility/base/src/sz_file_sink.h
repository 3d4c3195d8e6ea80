// The writing half of the extraction, on a thread of its own: while the caller decodes the next
// entries, this thread writes the data of the files already created, and puts each one in place
// once complete. Files are finished in the order they were begun, and the caller learns of them
// (for its progress calls) on its own thread through collect().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/file_writer.h"

namespace kntsetup::detail {

class FileSink {
 public:
  FileSink();
  ~FileSink();  // drops what is still queued (uncommitted files are removed) and joins
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // A file created by the caller; its data follows through append().
  void begin(platform::file_writer::ReplacingFile file, std::string path);
  // Copies `size` bytes for the current file (waits while too much is queued).
  void append(const void* data, size_t size);
  // The current file is complete: time and attributes, then it is put in place.
  void finish(std::optional<platform::file_writer::FileTime> last_write, bool read_only,
              bool executable);
  // The current file is dropped (its temporary file removed).
  void abandon();

  struct Report {
    std::vector<std::string> done;  // files put in place since the last report, in order
    bool failed = false;            // a write or putting a file in place failed: stop
  };
  // What happened so far, without waiting.
  Report collect();
  // Waits until everything queued is done.
  Report drain();

 private:
  struct Begin {
    platform::file_writer::ReplacingFile file;
    std::string path;
  };
  struct Data {
    std::vector<std::byte> bytes;
  };
  struct Finish {
    std::optional<platform::file_writer::FileTime> last_write;
    bool read_only;
    bool executable;
  };
  struct Abandon {};
  using Job = std::variant<Begin, Data, Finish, Abandon>;

  void push(Job job, size_t bytes);
  void wake_writer_locked();
  void flush_pending();
  void run();
  void handle(Job& job);
  // Hands what the writer did in its last batch over to the caller's side.
  void publish_locked();
  Report take_report_locked();

  std::mutex mutex_;
  // The writer waits on work_ for jobs; the caller waits on room_ for queue space and the end of
  // the work. Jobs are handed over in batches: the writer takes every queued job at once and is
  // woken only when a batch has gathered (or the caller waits), not for each small file.
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<Job> jobs_;
  size_t queued_bytes_ = 0;  // held by queued jobs and by the batch being written
  size_t batch_bytes_ = 0;    // held by queued jobs only
  bool writer_idle_ = false;  // the writer waits on work_ and nobody has woken it yet
  bool busy_ = false;  // the thread is working on jobs it took
  bool stopping_ = false;
  std::vector<std::string> done_;
  bool failed_ = false;
  std::vector<std::byte> pending_;  // the caller's data not yet queued (fewer, larger writes)
  // Written pieces come back here for reuse: fresh large buffers would cost a page fault per page.
  std::vector<std::vector<std::byte>> spare_pieces_;

  // The writer thread's own state, published after each batch.
  std::optional<platform::file_writer::ReplacingFile> current_;
  std::string current_path_;
  bool current_failed_ = false;
  std::vector<std::string> placed_;
  std::vector<std::vector<std::byte>> returned_pieces_;
  bool writer_failed_ = false;

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace kntsetup::detail
