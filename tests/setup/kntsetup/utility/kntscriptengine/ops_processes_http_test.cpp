// Lua_HttpPost: the install script's JSON reports, sent over HTTPS with certificate verification
// to a loopback server that stands in for the report host.
#include <string>

#include "ops_test_fixture.h"
#include "support/fault_http_server.h"
#include "support/loopback_http.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kntsetup::test {
namespace {

using knt::test::HttpRequest;
using knt::test::HttpResponse;
using nlohmann::json;

constexpr const char* kHost = "report.corvanta.test";

class HttpPostOperationTest : public OperationTest {
 protected:
  // Serves kHost from `server` on 127.0.0.1; `trusted` adds the test CA to the machine.
  void route_to(const knt::test::TlsServer& server, bool trusted) {
    if (trusted) {
      ca_.write_certificate(machine_.root() / "certs" / "ca.pem");
      machine_.set("trusted_certificates", json::array({"certs/ca.pem"}));
    }
    const std::string port = std::to_string(server.port());
    machine_.set("connect_to", json::array({std::string(kHost) + ":" + port + ":127.0.0.1:" + port}));
  }
  static std::string url(const knt::test::TlsServer& server) {
    return "https://" + std::string(kHost) + ":" + std::to_string(server.port()) + "/sem/report";
  }

  knt::test::TestCa ca_;
};

TEST_F(HttpPostOperationTest, TheBodyIsPostedAsJsonAndAnyStatusCounts) {
  int status = 200;
  knt::test::TlsServer server(ca_.issue_server({kHost}), [&](const HttpRequest&) {
    return HttpResponse{status, "Whatever", {}, "{}"};
  });
  route_to(server, true);
  const std::string body = R"({"project": "Corvanta_Ocpc", "shortId": "安装"})";
  EXPECT_EQ(Run("return Lua_HttpPost(" + lua_quote(url(server)) + ", " + lua_quote(body) + ")"),
            "true");
  status = 500;
  EXPECT_EQ(Run("return Lua_HttpPost(" + lua_quote(url(server)) + ", '{}')"), "true")
      << "an HTTP error status is a completed transfer";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/sem/report");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_NE(requests[0].header("Content-Type").value_or("").find("application/json"),
            std::string::npos);
  EXPECT_NE(machine_file("debug.log").find("Post Url code: 0"), std::string::npos);
}

TEST_F(HttpPostOperationTest, AnUntrustedCertificateIsRefused) {
  knt::test::TlsServer server(ca_.issue_server({kHost}), [](const HttpRequest&) {
    return HttpResponse{200, "OK", {}, "{}"};
  });
  route_to(server, false);
  EXPECT_EQ(Run("return Lua_HttpPost(" + lua_quote(url(server)) + ", '{}')"), "false");
  EXPECT_TRUE(server.requests().empty());
}

// A report host that answers with megabytes: the post ends at the client's cap with a write
// error, which the script sees as a failed post, and the script goes on.
TEST_F(HttpPostOperationTest, AReplyPastTheCapIsAFailedPostAndTheScriptGoesOn) {
  const std::string reply(4 * 1024 * 1024, 'x');
  knt::test::FaultHttpServer server([&](const HttpRequest&, size_t) {
    return knt::test::FaultReply{.head = knt::test::reply_head(200, "OK", {}), .body = reply};
  });
  EXPECT_EQ(Run("local posted = Lua_HttpPost(" + lua_quote(server.url("/sem/report")) +
                ", '{}'); return tostring(posted) .. ' and on'"),
            "false and on");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(machine_file("debug.log").find("Post Url code: 23"), std::string::npos);
}

TEST_F(HttpPostOperationTest, NoServerAndNoUrlAreFailures) {
  int port = 0;
  {
    knt::test::LoopbackHttp closed([](const HttpRequest&) { return std::string(); });
    port = closed.port();
  }  // nothing listens on that port any more
  EXPECT_EQ(Run("return Lua_HttpPost('http://127.0.0.1:" + std::to_string(port) + "/', '{}')"),
            "false");
  EXPECT_EQ(Run("return Lua_HttpPost('', '{}')"), "false");
  EXPECT_EQ(Run("return Lua_HttpPost()"), "false");
}

}  // namespace
}  // namespace kntsetup::test
