/*
 * Socket time-outs and the reading of one HTTP request head from a blocking socket. The reader
 * collects bytes until the first blank line and splits the request line at its first two spaces
 * into method and target. It then keeps each later line that has a colon as a header pair, in the
 * order sent. Bytes received after the head are dropped.
 */
#include "support/plain_http_io.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <string>

namespace knt::test {
namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024;

}  // namespace

void set_socket_timeouts(int fd) {
  // After 10 s without progress recv and send fail, and read_plain_http_request treats that as the
  // client having gone.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

bool read_plain_http_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[8192];
  size_t end = std::string::npos;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each recv, so the head can pass 64 KiB by up to one 8192-byte read before it
    // is rejected.
    if (data.size() > kMaxRequestBytes) return false;
    ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
  }
  const std::string head = data.substr(0, end);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t first = request_line.find(' ');
  const size_t second = request_line.find(' ', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  request.method = request_line.substr(0, first);
  // The protocol version after the second space is not kept.
  request.target = request_line.substr(first + 1, second - first - 1);
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    // Header names keep their case and duplicates are all kept; only the spaces after the colon
    // are stripped, not trailing ones.
    if (colon == std::string::npos) continue;
    size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    request.headers.emplace_back(line.substr(0, colon), line.substr(value));
  }
  return true;
}

}  // namespace knt::test
