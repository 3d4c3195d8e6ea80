// The DNS-over-HTTPS providers as this machine reaches them. A provider is normally reached at
// its pinned bootstrap addresses on port 443; when the machine's network routes send the
// provider's host elsewhere (a test's loopback resolver), the pinned address, the port and the
// query URL follow the route, because libcurl's resolver requests do not take CONNECT_TO.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "download/worker/config.h"
#include "platform/network.h"

namespace lumivane_lib::download::worker {

struct RoutedProvider {
  std::string label;
  std::string url;
  std::string host;
  std::array<std::string, 2> bootstrap;
  uint16_t port = 443;
  // False when the machine reaches none of the provider's addresses (no route and no loopback
  // bootstrap): it is never tried, since libcurl's resolver requests bypass the socket check.
  bool reachable = true;

  // A view for the transfer configuration; valid while this row lives.
  DohProvider view() const;
};

// Every row of the provider table, with the machine's routes applied.
std::array<RoutedProvider, 4> route_providers();

// A provider row as the machine's network function takes it: the handle then resolves through it.
platform::network::DohService doh_service(const DohProvider& provider);

}  // namespace lumivane_lib::download::worker
