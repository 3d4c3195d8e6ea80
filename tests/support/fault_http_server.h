// An HTTP server for tests that does what a well-behaved server will not: it drops connections
// in the middle of a body (FIN or reset), stalls, sends a Content-Length that does not match the
// body, ignores or rejects ranges, answers 412/416/429/503 with Retry-After, floods headers.
// Listens on 127.0.0.1 at a free port, one thread per connection, one request per connection;
// stopped and joined by its destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/tls_server.h"
#include "support/loopback_listener.h"

namespace knt::test {

// What one response does on the wire.
struct FaultReply {
  // Status line and header lines, each ending in CRLF; the blank line is added.
  std::string head{};
  std::string body{};
  // Close after this many body bytes (with FIN, or with a reset when `reset` is set).
  std::optional<size_t> cut_after{};
  bool reset = false;
  // After `stall_after` body bytes, send nothing for `stall` (the connection stays open).
  std::optional<size_t> stall_after{};
  std::chrono::milliseconds stall{0};
};

// Called on the connection's thread with the request and its number (from 0, in order of
// arrival); handlers may run on several threads at once.
using FaultHandler = std::function<FaultReply(const HttpRequest& request, size_t index)>;

// "HTTP/1.1 <status> <reason>" and the headers, plus "Connection: close".
std::string reply_head(int status, std::string_view reason,
                       const std::vector<std::pair<std::string, std::string>>& headers);

// How `file_reply` serves a file.
struct ServedFile {
  std::string_view content{};
  bool ranges = true;  // honour Range (206/416) and say "Accept-Ranges: bytes"
  std::optional<std::string> etag{};
  std::optional<std::string> last_modified{};
};

// A correct answer for the file: HEAD and GET, 206 for a satisfiable single range, 416 for an
// unsatisfiable one, 200 otherwise; If-Range against the ETag or Last-Modified is honoured.
FaultReply file_reply(const HttpRequest& request, const ServedFile& file);

// The first and last byte of a "bytes=a-b" header, when it has that form.
std::optional<std::pair<uint64_t, uint64_t>> requested_range(const HttpRequest& request);

class FaultHttpServer {
 public:
  explicit FaultHttpServer(FaultHandler handler);
  ~FaultHttpServer();
  FaultHttpServer(const FaultHttpServer&) = delete;
  FaultHttpServer& operator=(const FaultHttpServer&) = delete;

  uint16_t port() const { return listener_.port(); }
  std::string url(std::string_view path) const { return listener_.url(path); }
  std::vector<HttpRequest> requests() const;
  // Body bytes written to sockets so far, over all responses.
  uint64_t body_bytes_sent() const { return body_bytes_sent_.load(); }
  void stop() { listener_.stop(); }

 private:
  void serve(int fd, size_t index);
  void send_reply(int fd, const HttpRequest& request, const FaultReply& reply);
  bool pause_for(std::chrono::milliseconds duration) const;

  FaultHandler handler_;
  std::atomic<uint64_t> body_bytes_sent_{0};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace knt::test
