// Numeric addresses as the machine's network scope compares them: IPv4 kept as IPv4-mapped IPv6,
// so one comparison serves both families.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::network {

using Address = std::array<uint8_t, 16>;

// "127.0.0.1", "::1", "[::1]"; nothing for a name or malformed text.
std::optional<Address> parse_address(std::string_view text);
// The address of an AF_INET or AF_INET6 socket address; nothing for another family.
std::optional<Address> address_of(const sockaddr* address);
// 127.0.0.0/8 (also IPv4-mapped) and ::1.
bool is_loopback(const Address& address);
std::string address_text(const Address& address);

// The connect-to host of a "connect_to" entry ("host:port:target:port"), brackets removed;
// nothing for a malformed entry or an empty target.
std::optional<std::string> route_target(std::string_view entry);

// The entry as libcurl gets it on a handle whose names the machine's resolver checks. A target
// that is a name the machine does not know can only fail there, and libcurl 7.88 names a
// connect-to host that did not resolve "(nil)"; such an entry loses its target host, so that it
// still matches the same requests, the check still refuses them, and libcurl's text names the
// host the request asked for. Any other entry stays as it is.
std::string checked_connect_to(std::string_view entry);

}  // namespace platform::network
