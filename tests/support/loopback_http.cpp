/*
 * Each connection's thread reads one request, records a copy under the mutex, and sends back
 * exactly the bytes the handler returns. It then half-closes, drains the socket and closes it.
 * raw_response builds such replies, adding Content-Length unless the caller gave one, plus
 * Connection: close.
 */
#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/paths.h"
#include "support/plain_http_io.h"

namespace knt::test {
namespace {

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put <= 0) return;  // the client went away, which several tests make it do
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

}  // namespace

std::string raw_response(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    // Header names are compared without regard to case, so a handler's "content-length: 5"
    // suppresses the automatic length even when it does not match the body, which lets a test send
    // a wrong length on purpose.
    has_length = has_length || platform::path::ascii_lower(name) == "content-length";
    out += name + ": " + value + "\r\n";
  }
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

LoopbackHttp::LoopbackHttp(RawHttpHandler handler)
    : handler_(std::move(handler)),
      listener_("loopback server", [this](int fd, size_t) { serve(fd); }) {}

LoopbackHttp::~LoopbackHttp() { stop(); }

std::vector<HttpRequest> LoopbackHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttp::serve(int fd) {
  HttpRequest request;
  if (read_plain_http_request(fd, request)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // send_all reports no failure, so a client that left early still goes through the same
    // shutdown, drain and close.
    send_all(fd, handler_(request));
  }
  ::shutdown(fd, SHUT_WR);
  // Drain what the client still sends, so closing does not reset the connection under it.
  char sink[4096];
  while (::recv(fd, sink, sizeof(sink), 0) > 0) {
  }
  ::close(fd);
}

}  // namespace knt::test
