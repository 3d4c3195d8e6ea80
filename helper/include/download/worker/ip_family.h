// The address family of a connection's primary IP as libcurl reports it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumivane_lib::download::worker {

// "ipv4" for a dotted-quad address, "ipv6" for a valid IPv6 text, nothing otherwise.
std::optional<std::string> ip_family(std::string_view address);

}  // namespace lumivane_lib::download::worker
