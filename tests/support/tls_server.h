// An HTTPS server for tests on 127.0.0.1: a free port, one thread per connection, one request per
// connection (answered with "Connection: close"), stopped and joined by its destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.h"
#include "support/test_ca.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace knt::test {

struct HttpRequest {
  std::string method;
  std::string target;  // "/cfg/api/v1/cs/configdata?union_id=1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (matched without case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
  std::string body;
  // No Content-Length: the body ends when the server closes the connection.
  bool close_delimited = false;
};

// Called on the connection's thread; handlers of a server may run at once on several threads.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class TlsServer {
 public:
  // Listens on 127.0.0.1 at a free port with `identity` as its certificate. Throws when it
  // cannot listen.
  TlsServer(const ServerIdentity& identity, HttpHandler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const { return listener_.port(); }
  // Requests answered so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  // Connections whose TLS handshake failed (a client that refused the certificate, ...).
  int failed_handshakes() const { return failed_handshakes_.load(); }
  // Stops accepting, waits for the connections in progress and joins every thread. Idempotent.
  void stop() { listener_.stop(); }

 private:
  void serve(int fd);

  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx_;
  HttpHandler handler_;
  std::atomic<int> failed_handshakes_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace knt::test
