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

}  // namespace
}  // namespace platform::network
