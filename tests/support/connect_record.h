// Every connect() the test program makes, seen at libc's symbol: this file defines connect() for
// the program that links it, so libcurl's sockets and the ones its DNS-over-HTTPS requests open
// (which never pass the machine's socket callback) come here first. A connection to an address
// that is not loopback is refused here with ENETUNREACH, so a test never reaches the outside even
// when the code under test tries; a loopback one goes on to the kernel.
//
// Likewise getaddrinfo(), the host's resolver as libcurl's threaded resolver calls it: the name
// server a lookup would ask is reached from inside libc, where no symbol of ours is seen, so the
// record stands at the lookup itself.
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

// Records every name the program hands to getaddrinfo() while it lives (one at a time). While it
// records, a name that is not a numeric address is refused (EAI_NONAME) without asking anyone, so
// a test never sends a question to the host's name server even when the code under test tries.
// Otherwise lookups go on to libc.
class NameRecord {
 public:
  NameRecord();
  ~NameRecord();
  NameRecord(const NameRecord&) = delete;
  NameRecord& operator=(const NameRecord&) = delete;

  // In the order they were asked.
  std::vector<std::string> names() const;
};

}  // namespace knt::test
