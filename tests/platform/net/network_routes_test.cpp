// The machine's routes as code that places a connection itself reads them.
#include "platform/network_routes.h"

#include <gtest/gtest.h>

#include "support/scratch_machine.h"

namespace platform::network {
namespace {

TEST(NetworkRoutes, FindsTheFirstMatchingEntry) {
  knt::test::ScratchMachine machine(
      {{"connect_to",
        nlohmann::json::array({"dns.alidns.com:443:127.0.0.1:8443",
                               "Doh.Pub::127.0.0.2:", ":80:[::1]:8080", "broken-entry"})}});
  auto ali = find_route("dns.alidns.com", 443);
  ASSERT_TRUE(ali);
  EXPECT_EQ(ali->host, "127.0.0.1");
  EXPECT_EQ(ali->port, 8443);
  EXPECT_FALSE(find_route("dns.alidns.com", 444));
  auto pub = find_route("doh.pub", 8000);  // any port, the original kept
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->host, "127.0.0.2");
  EXPECT_EQ(pub->port, 8000);
  auto any = find_route("example.test", 80);  // any host on port 80
  ASSERT_TRUE(any);
  EXPECT_EQ(any->host, "::1");
  EXPECT_EQ(any->port, 8080);
  EXPECT_FALSE(find_route("example.test", 443));
}

// The machine's one resolver: a routed name to its route's target, loopback names to loopback,
// numeric addresses to themselves, and nothing for every other name (or a route to one).
TEST(NetworkRoutes, ResolvesRoutedAndLoopbackNamesOnly) {
  knt::test::ScratchMachine machine(
      {{"connect_to", nlohmann::json::array({"cfg.corvanta.com:443:127.0.0.1:8443",
                                             "pinned.example.test:443:[2001:db8::5]:443",
                                             "local.example.test::localhost:",
                                             "named.example.test:443:other.example.test:443"})}});
  const struct {
    const char* host;
    uint16_t port;
    std::optional<std::string> address;
  } rows[] = {
      {"cfg.corvanta.com", 443, "127.0.0.1"},
      {"CFG.Corvanta.com", 443, "127.0.0.1"},
      {"cfg.corvanta.com", 80, std::nullopt},  // the route is for 443 only
      {"pinned.example.test", 443, "2001:db8::5"},
      {"local.example.test", 9, "127.0.0.1"},
      {"named.example.test", 443, std::nullopt},
      {"localhost", 80, "127.0.0.1"},
      {"LocalHost", 80, "127.0.0.1"},
      {"app.localhost", 80, "127.0.0.1"},
      {"localhost.example.test", 80, std::nullopt},
      {"127.0.0.1", 80, "127.0.0.1"},
      {"[::1]", 80, "::1"},
      {"192.0.2.1", 80, "192.0.2.1"},  // numeric: the socket check decides whether it is reached
      {"files.example.test", 443, std::nullopt},
      {"dns.google", 443, std::nullopt},
      {"", 443, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(resolve_name(row.host, row.port), row.address) << row.host << ":" << row.port;
  }
}

}  // namespace
}  // namespace platform::network
