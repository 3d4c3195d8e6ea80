/*
 * Serves scripted HTTP faults. Each connection's thread reads one request, records a copy under
 * the mutex, asks the handler for a FaultReply and writes it. The write may stop early, pause, or
 * end in a reset. file_reply and requested_range build well-formed file answers that a handler can
 * return as they are or alter first. send_reply writes the head, then the body in pieces of at
 * most kSendPiece bytes. It stops at cut_after, pauses once at stall_after, and adds every piece
 * that reached the socket to body_bytes_sent_.
 */
#include "support/fault_http_server.h"

#include "support/plain_http_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace knt::test {
namespace {

// The largest single body write; body_bytes_sent_ rises by at most this much at a time.
constexpr size_t kSendPiece = 16 * 1024;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Zero or an error ends the send with false, for example when the peer has closed;
    // MSG_NOSIGNAL keeps that from raising SIGPIPE.
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string file_headers(const ServedFile& file) {
  std::string out;
  if (file.ranges) out += "Accept-Ranges: bytes\r\n";
  if (file.etag) out += "ETag: " + *file.etag + "\r\n";
  if (file.last_modified) out += "Last-Modified: " + *file.last_modified + "\r\n";
  return out;
}

}  // namespace

std::string reply_head(int status, std::string_view reason,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n";
  return out;
}

std::optional<std::pair<uint64_t, uint64_t>> requested_range(const HttpRequest& request) {
  auto range = request.header("Range");
  // A header that does not begin with "bytes=" gives no range, and so do "bytes=5-" (the dash is
  // last) and "bytes=-5" (the dash is first).
  if (!range || !range->starts_with("bytes=")) return std::nullopt;
  const std::string bounds = range->substr(6);
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == bounds.size()) return std::nullopt;
  try {
    // stoull throws on a bound with no digits or one too large for it, and the catch turns that
    // into no range.
    return std::pair<uint64_t, uint64_t>(std::stoull(bounds.substr(0, dash)),
                                         std::stoull(bounds.substr(dash + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

FaultReply file_reply(const HttpRequest& request, const ServedFile& file) {
  const uint64_t size = file.content.size();
  FaultReply reply;
  auto range = file.ranges ? requested_range(request) : std::nullopt;
  if (range && file.ranges) {
    if (auto if_range = request.header("If-Range")) {
      const bool current = (file.etag && *if_range == *file.etag) ||
                           (file.last_modified && *if_range == *file.last_modified);
      // An If-Range that matches neither validator drops the range, so the client gets the whole
      // file with 200.
      if (!current) range.reset();
    }
  }
  if (range && (range->first >= size || range->second < range->first)) {
    reply.head =
        reply_head(416, "Range Not Satisfiable",
                   {{"Content-Range", "bytes */" + std::to_string(size)}, {"Content-Length", "0"}});
    return reply;
  }
  std::string_view body = file.content;
  if (range) {
    // Here first < size, so size is at least 1. The last byte is clamped to the file: size 100 and
    // "bytes=90-200" give last 99, a 10-byte body and "bytes 90-99/100".
    const uint64_t last = std::min(range->second, size - 1);
    body = file.content.substr(range->first, last - range->first + 1);
    reply.head =
        reply_head(206, "Partial Content",
                   {{"Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size)},
                    {"Content-Length", std::to_string(body.size())}});
  } else {
    reply.head = reply_head(200, "OK", {{"Content-Length", std::to_string(size)}});
  }
  reply.head += file_headers(file);
  // HEAD gets the same head, Content-Length included, but no body.
  if (request.method != "HEAD") reply.body = std::string(body);
  return reply;
}

FaultHttpServer::FaultHttpServer(FaultHandler handler)
    : handler_(std::move(handler)),
      listener_("fault server", [this](int fd, size_t index) { serve(fd, index); }) {}

FaultHttpServer::~FaultHttpServer() { stop(); }

std::vector<HttpRequest> FaultHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Sleeps in short steps so that stop() is never held up; false when the server stops.
bool FaultHttpServer::pause_for(std::chrono::milliseconds duration) const {
  // Uses the real steady clock, so a FakeClock installed by the test does not shorten or lengthen
  // server stalls.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (listener_.stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FaultHttpServer::send_reply(int fd, const HttpRequest& request, const FaultReply& reply) {
  if (!send_all(fd, reply.head + "\r\n")) return;
  std::string_view body = request.method == "HEAD" ? std::string_view() : reply.body;
  // A cut_after beyond the body size has no effect: the whole body is sent.
  const size_t limit = reply.cut_after ? std::min(*reply.cut_after, body.size()) : body.size();
  size_t sent = 0;
  bool stalled = false;
  // Pauses only once, the first time sent reaches stall_after. It returns false only when the
  // server began stopping during the pause.
  auto stall_here = [&] {
    if (stalled || !reply.stall_after || sent < *reply.stall_after) return true;
    stalled = true;
    return pause_for(reply.stall);
  };
  while (sent < limit) {
    if (!stall_here()) return;
    size_t piece = std::min(kSendPiece, limit - sent);
    // Shortens the piece before the stall point so that the pause starts at exactly stall_after
    // bytes. With stall_after 20000, the pieces are 16384 and 3616, then the pause, then the rest.
    if (reply.stall_after && sent < *reply.stall_after) {
      piece = std::min(piece, *reply.stall_after - sent);
    }
    if (!send_all(fd, body.substr(sent, piece))) return;
    sent += piece;
    body_bytes_sent_ += piece;
  }
  // When stall_after equals the number of bytes sent (for example, the same as cut_after), the
  // pause happens here, after the last byte and before the close.
  stall_here();
}

void FaultHttpServer::serve(int fd, size_t index) {
  HttpRequest request;
  bool reset = false;
  if (read_plain_http_request(fd, request)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const FaultReply reply = handler_(request, index);
    send_reply(fd, request, reply);
    // A reset applies only after a request was read; an unreadable request always closes with a
    // FIN.
    reset = reply.reset;
  }
  if (reset) {
    // A zero linger time makes close() send a reset instead of a FIN.
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ::close(fd);
    return;
  }
  ::shutdown(fd, SHUT_WR);
  // After the half-close, reads until the client closes, so unread request bytes do not turn
  // close() into a reset.
  char sink[4096];
  while (::recv(fd, sink, sizeof(sink), 0) > 0) {
  }
  ::close(fd);
}

}  // namespace knt::test
