#include "svg_worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "end_signals.h"
#include "svg_worker_protocol.h"
#include "uikit/surfaces.h"

// The worker program's bytes, built into the kit (svg_worker_binary.S, made by CMakeLists.txt).
extern "C" const unsigned char knt_svg_worker_begin[];
extern "C" const unsigned char knt_svg_worker_end[];

namespace uikit::detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A sanitizer's build runs the worker several times slower; its bounds grow with it, so that a
// skin's SVG is never cut off there either.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

struct Limits {
  std::chrono::nanoseconds cpu;  // the worker's CPU time
  Clock::duration wall;          // a backstop for a worker that takes no CPU time and no answer
};
// A document is drawn within 250 ms of CPU time (the skin's take a few milliseconds each) or is
// missing; a start (librsvg's libraries loaded) within a second.
constexpr Limits kRequestLimits{250ms * kSlowdown, 5s * kSlowdown};
constexpr Limits kStartLimits{1000ms * kSlowdown, 10s * kSlowdown};
// The worker's resident size, its surface and librsvg's work counted: the shipped skin's largest
// SVG needs a few MiB, an SVG at the pixel bounds 16 MiB.
constexpr uint64_t kMaxWorkerResidentBytes = uint64_t{192} << 20;
// How long the kit waits between its checks, and at most for an ended worker's exit.
constexpr int kSliceMs = 10;
constexpr auto kReapWait = 2s;

// What one request of the worker may still take, checked between slices of a wait.
class RequestWatch {
 public:
  RequestWatch(pid_t worker, Limits limits)
      : worker_(worker), limits_(limits), deadline_(Clock::now() + limits.wall) {
    if (::clock_getcpuclockid(worker, &cpu_clock_) != 0) cpu_clock_ = -1;
    cpu_at_start_ = cpu_time().value_or(std::chrono::nanoseconds::zero());
  }

  // Whether the request may go on: no end signal has come, and the worker is within its CPU
  // time, its memory and the deadline.
  bool within() const {
    if (end_signal_pending() || Clock::now() > deadline_) return false;
    const auto cpu = cpu_time();
    if (!cpu || *cpu - cpu_at_start_ > limits_.cpu) return false;
    const auto resident = resident_bytes();
    return resident && *resident <= kMaxWorkerResidentBytes;
  }

 private:
  std::optional<std::chrono::nanoseconds> cpu_time() const {
    timespec now{};
    if (cpu_clock_ == -1 || ::clock_gettime(cpu_clock_, &now) != 0) return std::nullopt;
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  std::optional<uint64_t> resident_bytes() const {
    const std::string path = "/proc/" + std::to_string(worker_) + "/statm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long size = 0, resident = 0;
    if (got <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2) return std::nullopt;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  }

  pid_t worker_;
  Limits limits_;
  Clock::time_point deadline_;
  clockid_t cpu_clock_ = -1;
  std::chrono::nanoseconds cpu_at_start_{};
};

// Moves `size` bytes over the socket in short slices while the watch allows; false when it does
// not, or the worker has gone.
bool transfer(int channel, char* at, size_t size, bool sending, const RequestWatch& watch) {
  while (size > 0) {
    if (!watch.within()) return false;
    pollfd ready{channel, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    const int polled = ::poll(&ready, 1, kSliceMs);
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    const ssize_t moved = sending ? ::send(channel, at, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : ::recv(channel, at, size, MSG_DONTWAIT);
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (moved <= 0) return false;
    at += moved;
    size -= static_cast<size_t>(moved);
  }
  return true;
}

template <typename Message>
bool send_message(int channel, const Message& message, const RequestWatch& watch) {
  Message copy = message;
  return transfer(channel, reinterpret_cast<char*>(&copy), sizeof copy, true, watch);
}

template <typename Message>
bool receive_message(int channel, Message& message, const RequestWatch& watch) {
  return transfer(channel, reinterpret_cast<char*>(&message), sizeof message, false, watch);
}

// The environment of the worker: none of the installer's, only what fontconfig and a sanitizer's
// runtime read.
std::vector<std::string> worker_environment() {
  std::vector<std::string> environment;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "FONTCONFIG_FILE",
                           "FONTCONFIG_PATH"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

// A memfd holding the worker program, or -1.
int worker_program() {
  const int fd = ::memfd_create("knt-svg-worker", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const unsigned char* at = knt_svg_worker_begin;
  while (at < knt_svg_worker_end) {
    const ssize_t put = ::write(fd, at, static_cast<size_t>(knt_svg_worker_end - at));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      return -1;
    }
    at += put;
  }
  return fd;
}

// Starts the program of `program` with `channel` as its standard input and output, no other
// descriptor of ours, every signal at its default and none blocked; the process id or -1.
pid_t spawn_worker(int program, int channel) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_adddup2(&actions, channel, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // librsvg's warnings about a damaged document are no business of the installer's terminal; a
  // sanitizer's report is kept.
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
  ::posix_spawn_file_actions_adddup2(&actions, program, 3);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> environment = worker_environment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char name[] = "knt-svg-worker";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, "/proc/self/fd/3", &actions, &attributes, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return failed == 0 ? pid : -1;
}

// The process's one worker; see svg_worker_process.h for who ends it.
class SvgWorker {
 public:
  cairo_surface_t* render(std::string_view bytes, const SvgSizeChoice& choose) {
    std::lock_guard lock(mutex_);
    if (end_signal_pending() || !started()) return nullptr;
    cairo_surface_t* surface = nullptr;
    if (!request(bytes, choose, surface)) {
      if (surface) cairo_surface_destroy(surface);
      end();
      return nullptr;
    }
    return surface;
  }

  void end_now() {
    std::lock_guard lock(mutex_);
    end();
  }

 private:
  // Whether a worker of this process runs and has answered that it is ready; starts one when
  // there is none.
  bool started() {
    if (owner_ != ::getpid()) forget_inherited();
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0) {
      pid_ = -1;  // it ended between requests (and is reaped now), or is no child of ours
      end();
    }
    if (pid_ > 0) return true;
    return start();
  }

  bool start() {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
    const int program = worker_program();
    pid_ = program < 0 ? -1 : spawn_worker(program, sockets[1]);
    if (program >= 0) ::close(program);
    ::close(sockets[1]);
    channel_ = sockets[0];
    owner_ = ::getpid();
    uint8_t ready = 0;
    if (pid_ > 0 && receive_message(channel_, ready, RequestWatch(pid_, kStartLimits)) &&
        ready == svg_worker::kReady) {
      return true;
    }
    end();
    return false;
  }

  // One document: its size, the size chosen for it, its pixels. False when the worker must end.
  bool request(std::string_view bytes, const SvgSizeChoice& choose, cairo_surface_t*& surface) {
    const RequestWatch watch(pid_, kRequestLimits);
    const svg_worker::SvgRequest header{
        static_cast<uint32_t>(bytes.size()),
        static_cast<uint32_t>(2 * std::chrono::duration_cast<std::chrono::milliseconds>(
                                      kRequestLimits.cpu).count())};
    svg_worker::SvgSize size;
    std::string copy(bytes);
    if (!send_message(channel_, header, watch) ||
        !transfer(channel_, copy.data(), copy.size(), true, watch) ||
        !receive_message(channel_, size, watch)) {
      return false;
    }
    if (!size.parsed) return true;
    const std::optional<PixelSize> pixels = choose(size.width, size.height);
    const svg_worker::SvgDrawOrder order{pixels ? pixels->width : 0, pixels ? pixels->height : 0};
    if (!send_message(channel_, order, watch)) return false;
    if (!pixels) return true;
    svg_worker::SvgDrawn drawn;
    if (!receive_message(channel_, drawn, watch)) return false;
    if (!drawn.drawn) return true;
    surface = new_image_surface(CAIRO_FORMAT_ARGB32, order.width, order.height);
    return surface && receive_pixels(surface, watch);
  }

  bool receive_pixels(cairo_surface_t* surface, const RequestWatch& watch) {
    auto* data = reinterpret_cast<char*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface);
    const size_t row = static_cast<size_t>(cairo_image_surface_get_width(surface)) * 4;
    for (int y = 0; y < cairo_image_surface_get_height(surface); ++y) {
      if (!transfer(channel_, data + static_cast<size_t>(y) * stride, row, false, watch)) {
        return false;
      }
    }
    cairo_surface_mark_dirty(surface);
    return true;
  }

  // Kills the worker and waits for it, at most kReapWait. Only while it is a child of ours not
  // yet waited for: its number is then no other process's.
  void end() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      const auto deadline = Clock::now() + kReapWait;
      while (::waitpid(pid_, nullptr, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
    }
    pid_ = -1;
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
  }

  // A forked child holds its parent's socket to the parent's worker: it lets both go, untouched.
  void forget_inherited() {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
    pid_ = -1;
    owner_ = ::getpid();
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  int channel_ = -1;  // our end of the worker's socket
  pid_t owner_ = 0;   // the process that started the worker
};

SvgWorker& process_worker() {
  static SvgWorker* worker = new SvgWorker;  // lives to the end of the process
  return *worker;
}

}  // namespace

cairo_surface_t* render_in_svg_worker(std::string_view bytes, const SvgSizeChoice& choose) {
  return process_worker().render(bytes, choose);
}

void end_svg_worker() { process_worker().end_now(); }

}  // namespace uikit::detail
