/*
 * Converts addresses between text, socket addresses and one 16-byte form in which IPv4 sits in the
 * IPv4-mapped range, so both families compare with a plain ==; parse_address and address_of build
 * that form, while is_loopback and address_text read it.
 */
#include "net/posix/network_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace platform::network {

namespace {

// The first 12 bytes of an IPv4-mapped address; is_loopback and address_text test for them to tell
// an IPv4 address apart.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

Address mapped(const in_addr& v4) {
  Address out{};
  std::memcpy(out.data(), kMappedPrefix, sizeof kMappedPrefix);
  std::memcpy(out.data() + 12, &v4, 4);
  return out;
}

Address from_v6(const in6_addr& v6) {
  Address out{};
  std::memcpy(out.data(), &v6, 16);
  return out;
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
  // Brackets are removed only as a pair, so "[::1]" parses and "[::1" fails; IPv4 text is tried
  // before IPv6.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string plain(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, plain.c_str(), &v4) == 1) return mapped(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, plain.c_str(), &v6) == 1) return from_v6(v6);
  return std::nullopt;
}

std::optional<Address> address_of(const sockaddr* address) {
  if (!address) return std::nullopt;
  if (address->sa_family == AF_INET) {
    return mapped(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    return from_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return std::nullopt;
}

bool is_loopback(const Address& address) {
  static constexpr Address kIpv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (address == kIpv6Loopback) return true;
  return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin()) &&
         address[12] == 127;
}

std::string address_text(const Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin())) {
    in_addr v4{};
    std::memcpy(&v4, address.data() + 12, 4);
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
  } else {
    in6_addr v6{};
    std::memcpy(&v6, address.data(), 16);
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  }
  return text;
}

}  // namespace platform::network
