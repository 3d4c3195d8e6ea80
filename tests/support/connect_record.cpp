/*
 * Replaces libc's connect() and getaddrinfo() for the whole program and keeps what they see in
 * globals guarded by one mutex. ConnectRecord turns recording on and owns the list connect()
 * appends to; NameRecord owns the name list, and while it exists getaddrinfo() both records names
 * and refuses non-numeric ones. connect() refuses any IPv4 or IPv6 address that is not loopback
 * whether or not a record lives, and passes loopback and other families to the kernel.
 */
#include "support/connect_record.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace knt::test {
namespace {

std::mutex mutex;
bool recording = false;
std::vector<ConnectAttempt>* recorded = nullptr;
std::vector<std::string>* recorded_names = nullptr;  // while a NameRecord lives

bool is_numeric(const char* name) {
  in6_addr any{};
  return ::inet_pton(AF_INET, name, &any) == 1 || ::inet_pton(AF_INET6, name, &any) == 1;
}

std::optional<ConnectAttempt> attempt_of(const sockaddr* address, socklen_t length) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof(in));
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text));
    const bool loopback = (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    return ConnectAttempt{text, ntohs(in.sin_port), loopback};
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof(in6));
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof(text));
    const bool mapped_loopback =
        IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
    const bool loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) || mapped_loopback;
    return ConnectAttempt{text, ntohs(in6.sin6_port), loopback};
  }
  return std::nullopt;  // a local socket (AF_UNIX) or a malformed address: left to the kernel
}

}  // namespace

ConnectRecord::ConnectRecord() {
  std::lock_guard lock(mutex);
  recording = true;
  recorded = new std::vector<ConnectAttempt>;
}

ConnectRecord::~ConnectRecord() {
  std::lock_guard lock(mutex);
  recording = false;
  delete recorded;
  recorded = nullptr;
}

std::vector<ConnectAttempt> ConnectRecord::attempts() const {
  std::lock_guard lock(mutex);
  return *recorded;
}

NameRecord::NameRecord() {
  std::lock_guard lock(mutex);
  recorded_names = new std::vector<std::string>;
}

NameRecord::~NameRecord() {
  std::lock_guard lock(mutex);
  delete recorded_names;
  recorded_names = nullptr;
}

std::vector<std::string> NameRecord::names() const {
  std::lock_guard lock(mutex);
  return *recorded_names;
}

}  // namespace knt::test

// Takes the place of libc's getaddrinfo() for the whole program, as connect() below.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // RTLD_NEXT finds the next definition after ours, libc's; it is looked up once, on the first
  // call.
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  // A null node is passed through without being recorded or refused.
  if (node) {
    std::lock_guard lock(knt::test::mutex);
    if (knt::test::recorded_names) {
      knt::test::recorded_names->push_back(node);
      if (!knt::test::is_numeric(node)) return EAI_NONAME;
    }
  }
  // The lock is already released here, so libc's lookup runs without holding it; EAI_SYSTEM when
  // libc's symbol was not found.
  return next ? next(node, service, hints, result) : EAI_SYSTEM;
}

// Takes the place of libc's connect() for the whole program (the executable's definition comes
// first in symbol lookup, also for libcurl). It makes the system call itself for loopback and
// local sockets.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  if (address) {
    if (auto attempt = knt::test::attempt_of(address, length)) {
      {
        std::lock_guard lock(knt::test::mutex);
        // Recorded before the refusal, so refused attempts appear in the list too.
        if (knt::test::recording) knt::test::recorded->push_back(*attempt);
      }
      if (!attempt->loopback) {
        errno = ENETUNREACH;
        return -1;
      }
    }
  }
  // The system call is made directly, since calling connect() here would reach this same function.
  return static_cast<int>(::syscall(SYS_connect, fd, address, length));
}
