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

}  // namespace platform::network
