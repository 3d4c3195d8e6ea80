/*
 * Builds the DoH provider rows the worker connects with, starting from the kDohProviders table.
 * route_providers copies each table entry into an owned row and, when the platform reports a route
 * for the provider's host and port, rewrites the row's port, bootstrap addresses and URL to use
 * it. RoutedProvider::view and doh_service convert a row or table entry into the other forms the
 * worker and platform take.
 */
#include "download/worker/doh_routes.h"

#include <fmt/format.h>

#include "platform/network.h"
#include "platform/network_routes.h"

namespace lumivane_lib::download::worker {

namespace {

// The path of an "https://host/..." URL, "/" when it has none.
std::string url_path(std::string_view url, std::string_view host) {
  // The host's first occurrence marks where the path search begins; with no slash after it, the
  // path is "/".
  const size_t at = url.find(host);
  if (at == std::string_view::npos) return "/";
  const size_t slash = url.find('/', at + host.size());
  return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

// Brackets an IPv6 address for use in a URL or a resolve entry.
std::string address_text(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

DohProvider RoutedProvider::view() const {
  return DohProvider{label, url, host, {bootstrap[0], bootstrap[1]}, port};
}

platform::network::DohService doh_service(const DohProvider& provider) {
  return platform::network::DohService{
      .url = std::string(provider.url),
      .host = std::string(provider.host),
      .port = provider.port,
      .addresses = {std::string(provider.bootstrap[0]), std::string(provider.bootstrap[1])}};
}

std::array<RoutedProvider, 4> route_providers() {
  std::array<RoutedProvider, 4> rows;
  for (size_t i = 0; i < kDohProviders.size(); ++i) {
    const DohProvider& provider = kDohProviders[i];
    RoutedProvider& row = rows[i];
    row.label = std::string(provider.label);
    row.url = std::string(provider.url);
    row.host = std::string(provider.host);
    row.bootstrap = {std::string(provider.bootstrap[0]), std::string(provider.bootstrap[1])};
    row.port = provider.port;
    // With no route, the row keeps the table's addresses and port and is reachable if the machine
    // reaches either bootstrap address.
    auto route = platform::network::find_route(provider.host, provider.port);
    if (!route) {
      row.reachable = platform::network::machine_reaches(row.bootstrap[0]) ||
                      platform::network::machine_reaches(row.bootstrap[1]);
      continue;
    }
    row.port = route->port;
    row.bootstrap = {address_text(route->host), address_text(route->host)};
    row.url = fmt::format("https://{}:{}{}", provider.host, route->port,
                          url_path(provider.url, provider.host));
  }
  return rows;
}

}  // namespace lumivane_lib::download::worker
