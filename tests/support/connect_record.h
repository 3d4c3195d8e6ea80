// Every connect() the test program makes, seen at libc's symbol: this file defines connect() for
// the program that links it, so libcurl's sockets and the ones its DNS-over-HTTPS requests open
// (which never pass the machine's socket callback) come here first. A connection to an address
// that is not loopback is refused here with ENETUNREACH, so a test never reaches the outside even
// when the code under test tries; a loopback one goes on to the kernel.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace knt::test {

struct ConnectAttempt {
  std::string address;  // "127.0.0.1", "::1", "223.5.5.5"
  uint16_t port = 0;
  bool loopback = false;

  friend bool operator==(const ConnectAttempt&, const ConnectAttempt&) = default;
  // "223.5.5.5:443" in a test's failure message.
  friend void PrintTo(const ConnectAttempt& attempt, std::ostream* out) {
    *out << attempt.address << ":" << attempt.port;
  }
};

// Records the IPv4 and IPv6 connects of the whole program while it lives (one at a time).
class ConnectRecord {
 public:
  ConnectRecord();
  ~ConnectRecord();
  ConnectRecord(const ConnectRecord&) = delete;
  ConnectRecord& operator=(const ConnectRecord&) = delete;

  // In the order they were made.
  std::vector<ConnectAttempt> attempts() const;
};

}  // namespace knt::test
