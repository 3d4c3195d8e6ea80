// Name resolution of the download engine on the machine's one resolver: a host the machine does
// not route fails to resolve without a lookup of the host's resolver and without a socket, in
// every resolver mode that uses the system resolver; loopback names still resolve. Every lookup
// and connect() of the program is recorded (and refused when it would leave).
#include <gtest/gtest.h>

#include "download/worker/config.h"
#include "helper/download/engine_fixture.h"
#include "support/connect_record.h"
#include "support/fault_http_server.h"

namespace lumivane_lib::download::testing {
namespace {

using knt::test::FaultHttpServer;
using knt::test::file_reply;
using knt::test::HttpRequest;

class NameResolutionTest : public EngineTest {
 protected:
  const std::string content_ = make_content(64 * 1024);
  FaultHttpServer server_{[this](const HttpRequest& request, size_t) {
    return file_reply(request, {.content = content_});
  }};
};

TEST_F(NameResolutionTest, AnUnroutedHostFailsToResolveWithoutAskingTheHost) {
  for (DnsMode mode : {DnsMode::System, DnsMode::Auto}) {
    knt::test::NameRecord names;
    knt::test::ConnectRecord connects;
    DownloadConfig config = quick_config();
    config.dns_mode = mode;
    config.max_retries = 0;
    const std::string url =
        "http://files.unrouted.test:" + std::to_string(server_.port()) + "/pkg.bin";
    auto result = download(url, "pkg.bin", sha256_hex(content_), config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "system DNS and all configured DoH providers failed");
    EXPECT_EQ(names.names(), std::vector<std::string>{});
    EXPECT_EQ(connects.attempts(), std::vector<knt::test::ConnectAttempt>{});
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_NE(log_.text().find("Could not resolve host: files.unrouted.test"), std::string::npos);
}

TEST_F(NameResolutionTest, LoopbackNamesResolveWithinTheMachine) {
  knt::test::NameRecord names;
  const std::string url = "http://localhost:" + std::to_string(server_.port()) + "/pkg.bin";
  auto result = download(url, "pkg.bin", sha256_hex(content_));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(read_host_file(saved("pkg.bin")) == content_);
  EXPECT_EQ(names.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumivane_lib::download::testing
