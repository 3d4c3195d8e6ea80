// The pipes of a started child.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/errors.h"
#include "platform/process.h"

namespace platform::process {

namespace {

// Reads once and retries only on EINTR. It returns the byte count, which is 0 at end of pipe. A
// negative descriptor means the stream was not set up as a pipe.
Result<size_t> read_some(int fd, std::span<char> buffer) {
  if (fd < 0) return make_error(win32::kInvalidHandle, "reading a pipe that was not made");
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return error_from_errno(errno, "reading a pipe");
  }
}

}  // namespace

// write may take fewer bytes than offered, so the sent part is dropped and the rest retried: with
// 100 bytes and a write of 60, the next write offers 40. This blocks while the child does not
// read.
Status Child::write_stdin(std::string_view bytes) {
  if (stdin_ < 0) return make_error(win32::kInvalidHandle, "writing a pipe that was not made");
  while (!bytes.empty()) {
    const ssize_t put = ::write(stdin_, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno, "writing a pipe");
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

// Resetting to -1 makes a second close a no-op, and a later write_stdin reports the pipe as not
// made. Closing also lets the child see end of input.
void Child::close_stdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

Result<size_t> Child::read_stdout(std::span<char> buffer) { return read_some(stdout_, buffer); }
Result<size_t> Child::read_stderr(std::span<char> buffer) { return read_some(stderr_, buffer); }

// Drains only what is ready now: a zero-timeout poll comes before each read, so the call never
// blocks. It returns true once both pipes have reached end of file. failed_pipe_ records which
// pipe gave an error.
Result<bool> Child::read_available(std::string* out, std::string* err) {
  int* pipes[2] = {&stdout_, &stderr_};
  std::string* sinks[2] = {out, err};
  char buffer[16384];
  for (int i = 0; i < 2; ++i) {
    int& fd = *pipes[i];
    auto failed = [&](int err) {
      failed_pipe_ = i == 0 ? OutputPipe::Out : OutputPipe::Err;
      return error_from_errno(err, "reading a child's output");
    };
    while (fd >= 0) {
      pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
      const int count = ::poll(&ready, 1, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return failed(errno);
      // Nothing ready on this pipe, so the loop moves on to the next one.
      if (count == 0) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return failed(errno);
      // At end of file the member descriptor, reached through the reference, is closed and set to
      // -1, so later calls skip it.
      if (got == 0) {
        ::close(fd);
        fd = -1;
      } else if (sinks[i]) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  return stdout_ < 0 && stderr_ < 0;
}

// Closes stdin first, so a child waiting for end of input can finish. It then reads both pipes
// until each ends and waits for the exit within what is left of the same timeout.
Result<uint32_t> Child::collect_output(std::string* out, std::string* err, milliseconds timeout) {
  close_stdin();
  // Both pipes are drained together so that a child filling one of them never blocks.
  pollfd fds[2] = {{.fd = stdout_, .events = POLLIN, .revents = 0},
                   {.fd = stderr_, .events = POLLIN, .revents = 0}};
  std::string* sinks[2] = {out, err};
  int open_count = (stdout_ >= 0) + (stderr_ >= 0);
  char buffer[16384];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A negative timeout gives -1, so poll waits forever; otherwise it gives the remaining
  // milliseconds, floored at 0. For example, 500 ms after 620 elapsed gives 0, poll returns 0 and
  // the call fails with kWaitTimeout.
  auto left = [&]() -> int {
    if (timeout.count() < 0) return -1;
    const auto rest = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, rest.count()));
  };
  while (open_count > 0) {
    const int ready = ::poll(fds, 2, left());
    if (ready == 0) return make_error(win32::kWaitTimeout, "reading a child's output");
    if (ready < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno, "reading a child's output");
    }
    for (int i = 0; i < 2; ++i) {
      // Entries set to -1 are ignored by poll as well; at end of pipe, revents reports hang-up and
      // the read returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // An error and end of file both retire the pipe's poll entry; only the local entry is
      // changed here.
      if (got <= 0) {
        fds[i].fd = -1;
        --open_count;
      } else if (sinks[i]) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  // The exit wait gets the remaining time, or stays unbounded when the timeout is negative.
  return wait(timeout.count() < 0 ? timeout : milliseconds(left()));
}

}  // namespace platform::process
