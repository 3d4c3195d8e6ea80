// The core of the test servers: a listening socket on 127.0.0.1 at a free port, an accept loop
// that polls in short turns so that stop() is seen, and one thread per connection running the
// owner's reply behaviour. Stopped and joined by stop() or the destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace knt::test {

class LoopbackListener {
 public:
  // Runs on the connection's own thread with the accepted socket (read and write time-outs of
  // 10 s set, so a stalled client cannot hold stop() for long) and the connection's number in
  // order of arrival. It owns the socket and closes it.
  using Connection = std::function<void(int fd, size_t index)>;

  // Listens at once; throws std::runtime_error("<owner>: cannot listen on 127.0.0.1").
  LoopbackListener(std::string owner, Connection connection);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path) const;
  bool stopping() const { return stopping_.load(); }
  // Stops accepting, waits for the connections in progress and joins every thread. Idempotent.
  void stop();

 private:
  void accept_loop();

  Connection connection_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  size_t next_index_ = 0;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace knt::test
