#include "support/doh_responder.h"

#include <array>
#include <optional>

namespace knt::test {
namespace {

// Big-endian; the caller makes sure both bytes exist.
uint16_t read16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

// The end of the question's name and the name as text; nothing when malformed.
std::optional<std::pair<size_t, std::string>> read_name(std::string_view query) {
  size_t at = 12;
  std::string name;
  while (at < query.size()) {
    const auto length = static_cast<uint8_t>(query[at]);
    ++at;
    if (length == 0) return std::pair{at, name};
    // A length above 63 is refused, which also rejects compression pointers.
    if (length > 63 || at + length > query.size()) return std::nullopt;
    if (!name.empty()) name += '.';
    name.append(query.substr(at, length));
    at += length;
  }
  return std::nullopt;
}

std::string host_without_port(std::string host) {
  const size_t colon = host.rfind(':');
  // A bracketed IPv6 host keeps its port and brackets, e.g. "[::1]:443" is left whole, while
  // "doh.test:8443" becomes "doh.test".
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return host;
}

}  // namespace

std::string dns_question_name(std::string_view query) {
  if (query.size() < 12) return {};
  auto name = read_name(query);
  return name ? name->second : std::string();
}

std::optional<std::string> dns_answer(std::string_view query, const std::array<uint8_t, 4>& address,
                                      bool fail) {
  // Exactly one question is required.
  if (query.size() < 12 || read16(query, 4) != 1) return std::nullopt;
  auto name = read_name(query);
  // The type and class take the 4 bytes after the name.
  if (!name || name->first + 4 > query.size()) return std::nullopt;
  const size_t question_end = name->first + 4;
  const uint16_t type = read16(query, name->first);
  // Other types get an empty answer section rather than SERVFAIL.
  const bool answer_a = !fail && type == 1;
  std::string out;
  put16(out, read16(query, 0));        // id
  put16(out, fail ? 0x8182 : 0x8180);  // response, recursion; SERVFAIL when failing
  put16(out, 1);                       // questions
  put16(out, answer_a ? 1 : 0);        // answers
  put16(out, 0);
  put16(out, 0);
  out.append(query.substr(12, question_end - 12));
  if (answer_a) {
    put16(out, 0xc00c);  // the question's name
    put16(out, 1);       // A
    put16(out, 1);       // IN
    // The 32-bit TTL is written as two halves, 0 then 60, so 60 seconds.
    put16(out, 0);
    put16(out, 60);  // TTL
    put16(out, 4);
    for (uint8_t byte : address) out.push_back(static_cast<char>(byte));
  }
  return out;
}

DohResponder::DohResponder(const TestCa& ca, const std::vector<std::string>& hosts)
    : server_(std::make_unique<TlsServer>(
          ca.issue_server(hosts), [this](const HttpRequest& request) { return answer(request); })) {
}

void DohResponder::fail_for(std::set<std::string> hosts) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(hosts);
}

std::vector<std::string> DohResponder::queried_hosts() const {
  std::lock_guard lock(mutex_);
  return queried_hosts_;
}

std::vector<std::string> DohResponder::asked_names() const {
  std::lock_guard lock(mutex_);
  return asked_names_;
}

HttpResponse DohResponder::answer(const HttpRequest& request) {
  const std::string host = host_without_port(request.header("Host").value_or(""));
  bool fail = false;
  {
    std::lock_guard lock(mutex_);
    fail = failing_.contains(host);
    // Recorded before the reply is validated, so malformed and non-POST requests are listed too.
    queried_hosts_.push_back(host);
    asked_names_.push_back(dns_question_name(request.body));
  }
  auto body = dns_answer(request.body, {127, 0, 0, 1}, fail);
  if (request.method != "POST" || !body) return HttpResponse{400, "Bad Request", {}, {}};
  return HttpResponse{200, "OK", {{"Content-Type", "application/dns-message"}}, *body};
}

}  // namespace knt::test
