// A plain HTTP server for tests on 127.0.0.1: a free port, one thread per connection, one
// request per connection. The handler returns the exact bytes to send back (status line,
// headers and body as the test wants them, also malformed or oversized ones); the connection is
// closed after them. Stopped and joined by its destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.h"
#include "support/tls_server.h"

namespace knt::test {

// Called on the connection's thread; may run on several threads at once.
using RawHttpHandler = std::function<std::string(const HttpRequest&)>;

// "HTTP/1.1 <status> <reason>\r\n", the headers, "Connection: close", a Content-Length of the
// body unless the headers name one, a blank line and the body.
std::string raw_response(int status, std::string_view reason,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body);

class LoopbackHttp {
 public:
  // Listens on 127.0.0.1 at a free port. Throws when it cannot listen.
  explicit LoopbackHttp(RawHttpHandler handler);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path) const { return listener_.url(path); }
  // Requests received so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  // Stops accepting and joins every thread. Idempotent.
  void stop() { listener_.stop(); }

 private:
  void serve(int fd);

  RawHttpHandler handler_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace knt::test
