// Reading the machine's network routes (machine.json "connect_to", libcurl's CURLOPT_CONNECT_TO
// form "host:port:connect-to-host:connect-to-port") for code that must place a connection itself,
// such as a name resolver reached through pinned addresses, which libcurl's CONNECT_TO does not
// cover.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::network {

struct Route {
  std::string host;  // an address or a name; IPv6 without brackets
  uint16_t port = 0;
};

// Where the machine sends connections for host:port: the first matching entry (an empty host or
// port in an entry matches any; an empty target keeps the original). Nothing when no entry
// matches or the machine cannot be read.
std::optional<Route> find_route(std::string_view host, uint16_t port);

}  // namespace platform::network
