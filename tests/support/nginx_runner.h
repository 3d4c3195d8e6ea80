// nginx from Debian as a real server for tests: started as a child process with a configuration
// of the test's own (prefix, pid file and logs in a temporary folder, `daemon off`), listening on
// 127.0.0.1 at a free port, plain HTTP or HTTPS with HTTP/2; stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.h"

namespace knt::test {

struct NginxSite {
  // The document root.
  std::filesystem::path root{};
  // Directives of the one location, such as "limit_rate 600k;".
  std::string location_directives{};
  // HTTPS (with HTTP/2) with this certificate; plain HTTP without.
  std::optional<ServerIdentity> tls{};
};

class NginxRunner {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  // Whether nginx is installed.
  static bool available();

  // Starts nginx and waits until it accepts connections. Throws when it cannot.
  explicit NginxRunner(NginxSite site);
  ~NginxRunner();
  NginxRunner(const NginxRunner&) = delete;
  NginxRunner& operator=(const NginxRunner&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for a TLS site).
  std::string url(std::string_view path) const;
  // Rewrites the location's directives and restarts nginx with them on the same port.
  void reconfigure(std::string location_directives);
  // The lines of the access log ("<method> <status> <body bytes> <protocol> \"<range>\"") once
  // it holds at least `at_least` lines and has stopped growing: nginx writes a request's line
  // when it frees the request, which can be after the client has read the whole reply.
  std::vector<std::string> access_log(size_t at_least = 0) const;
  // Body bytes nginx reports sent, summed over the settled access log of at least that many lines.
  uint64_t body_bytes_sent(size_t at_least = 1) const;
  void stop();

 private:
  void launch();
  void terminate();
  void write_config() const;
  void wait_until_serving() const;

  NginxSite site_;
  std::filesystem::path prefix_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace knt::test
