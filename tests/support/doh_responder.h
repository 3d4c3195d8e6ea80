// A DNS-over-HTTPS resolver for tests (RFC 8484, POST of application/dns-message): an HTTPS
// server on 127.0.0.1 with a certificate for the given host names, answering every A question
// with 127.0.0.1 and every other question with no records. Tests route the engine's DoH
// provider hosts to it through the machine's network routes; it can refuse to resolve for
// chosen provider hosts (SERVFAIL), to drive the resolver fallbacks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_ca.h"
#include "support/tls_server.h"

namespace knt::test {

// The answer bytes for a DNS query message, or nothing when it cannot be parsed: A questions
// get `address` (four bytes), others no records; `fail` makes the answer SERVFAIL.
std::optional<std::string> dns_answer(std::string_view query, const std::array<uint8_t, 4>& address,
                                      bool fail);
// The name asked in a DNS query message ("files.example.test"), or empty.
std::string dns_question_name(std::string_view query);

class DohResponder {
 public:
  DohResponder(const TestCa& ca, const std::vector<std::string>& hosts);

  uint16_t port() const { return server_->port(); }
  // Provider hosts (as the request's Host names them, without port) whose queries fail.
  void fail_for(std::set<std::string> hosts);
  // The Host of every query answered or refused, in order.
  std::vector<std::string> queried_hosts() const;
  // The names asked, in order.
  std::vector<std::string> asked_names() const;

 private:
  HttpResponse answer(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::set<std::string> failing_;
  std::vector<std::string> queried_hosts_;
  std::vector<std::string> asked_names_;
  std::unique_ptr<TlsServer> server_;
};

}  // namespace knt::test
