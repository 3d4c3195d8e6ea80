/*
 * Runs a test HTTPS server that answers one request per connection: the listener hands each
 * accepted socket to serve, which does the TLS handshake with a context built from the
 * ServerIdentity, parses one HTTP/1.1 request, records it, asks the handler for a response and
 * writes it back with Connection: close. Recorded requests sit behind a mutex so requests() can
 * copy them while connections are served, and failed handshakes are only counted.
 */
#include "support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace knt::test {
namespace {

// Once more than 64 KiB have arrived without the blank line that ends the headers, the request
// counts as broken.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("TLS server: " + what + " failed");
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> make_context(const ServerIdentity& identity) {
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  check(ctx != nullptr, "SSL_CTX_new");
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(identity.certificate_pem.data(),
                      static_cast<int>(identity.certificate_pem.size())),
      BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())),
      BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // A PEM that fails to parse leaves a null pointer, caught here before the context uses it.
  check(cert && key, "reading the server identity");
  check(SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1, "SSL_CTX_use_certificate");
  check(SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1, "SSL_CTX_use_PrivateKey");
  return ctx;
}

// Reads until the end of the headers and then the Content-Length body. False on a broken request.
bool read_request(SSL* ssl, HttpRequest& request) {
  std::string data;
  char buffer[16384];
  std::size_t header_end = std::string::npos;
  // The whole buffer is searched after each read, so a "\r\n\r\n" split across two reads is still
  // found.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) return false;
    int got = SSL_read(ssl, buffer, sizeof(buffer));
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  std::string_view head(data.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  std::size_t sp2 = first.rfind(' ');
  // The request line needs two distinct spaces: in "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, giving
  // the target "/a"; a line with a single space has sp1 == sp2.
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Bytes read past the end of the headers already belong to the body; Content-Length tells how
  // many more to wait for.
  request.body = data.substr(header_end + 4);
  std::size_t length = 0;
  // std::stoul throws on a value that is not a number; serve catches that and answers 400.
  if (auto value = request.header("Content-Length")) length = std::stoul(*value);
  while (request.body.size() < length) {
    int got = SSL_read(ssl, buffer, sizeof(buffer));
    if (got <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void write_all(SSL* ssl, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int wrote = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

std::string render(const HttpRequest& request, const HttpResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // A close-delimited body gets no Content-Length, so the client reads until the connection
  // closes.
  if (!response.close_delimited) {
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  // A HEAD request gets the same headers, including the body's Content-Length, but no body.
  if (request.method != "HEAD") out += response.body;
  return out;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    // Names compare case-insensitively, and the first match wins when a name repeats.
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// A client that hangs up while the server writes must not end the test program.
static bool ignore_sigpipe() {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

TlsServer::TlsServer(const ServerIdentity& identity, HttpHandler handler)
    : ctx_((static_cast<void>(ignore_sigpipe()), make_context(identity))),
      handler_(std::move(handler)),
      listener_("tls server", [this](int fd, size_t) { serve(fd); }) {}

TlsServer::~TlsServer() { stop(); }

std::vector<HttpRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TlsServer::serve(int fd) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx_.get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
    ++failed_handshakes_;
    // Clearing the error queue keeps one connection's OpenSSL errors from showing up in later
    // calls on this thread.
    ERR_clear_error();
    ::close(fd);
    return;
  }
  HttpRequest request;
  HttpResponse response;
  bool complete = false;
  try {
    complete = read_request(ssl.get(), request);
  } catch (const std::exception&) {  // a Content-Length that is not a number
    complete = false;
  }
  if (complete) {
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the handler runs, so requests() sees it even when the
      // handler throws.
      requests_.push_back(request);
    }
    try {
      response = handler_(request);
    } catch (const std::exception& e) {
      response = {500, "Internal Server Error", {}, e.what()};
    }
  } else {
    // A broken request still gets a reply; the method parsed so far decides only whether render
    // leaves out the body.
    response = {400, "Bad Request", {}, ""};
  }
  write_all(ssl.get(), render(request, response));
  SSL_shutdown(ssl.get());
  ERR_clear_error();
  ssl.reset();
  ::close(fd);
}

}  // namespace knt::test
