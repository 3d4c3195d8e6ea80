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

// The machine's one name resolver, for host:port as a connection asks for it. A name the machine
// routes resolves to its route's target: a numeric target as it is, a loopback name as
// "127.0.0.1", any other name to nothing (the machine has no name server to ask). Without a route,
// `localhost` and names under ".localhost" resolve to "127.0.0.1" and a numeric address to itself
// (whether a connection to it may leave is the socket check's business, see network.h); any other
// name resolves to nothing. No name server, the host's included, is ever asked.
std::optional<std::string> resolve_name(std::string_view host, uint16_t port);

}  // namespace platform::network
