#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "support/plain_http_io.h"

namespace knt::test {

LoopbackListener::LoopbackListener(std::string owner, Connection connection)
    : connection_(std::move(connection)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(owner + ": socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(owner + ": cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once listen_fd_ and port_ hold their values, because the loop reads them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() { stop(); }

std::string LoopbackListener::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackListener::stop() {
  if (stopping_.exchange(true)) return;
  // Joining the acceptor first means connections_ can no longer grow, so the swap below takes
  // every connection thread.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(listen_fd_);
}

void LoopbackListener::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms poll bounds how long a stop waits for the loop; a timeout and a poll error both
    // just go round again.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    set_socket_timeouts(fd);
    std::lock_guard lock(mutex_);
    // Numbered under the same lock as the push, so indexes run 0, 1, 2 in order of acceptance.
    const size_t index = next_index_++;
    connections_.emplace_back([this, fd, index] { connection_(fd, index); });
  }
}

}  // namespace knt::test
