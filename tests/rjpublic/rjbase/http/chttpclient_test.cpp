#include "rjbase/chttpclient.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "rjbase/rjbaselog.h"
#include "support/fault_http_server.h"
#include "support/loopback_http.h"
#include "support/scratch_machine.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace {

namespace fs = std::filesystem;
using knt::test::HttpRequest;
using knt::test::LoopbackHttp;
using nlohmann::json;

// A name whose 64-character label the resolver refuses before it sends any query, so the test
// sees "could not resolve" without a packet leaving the machine.
const std::string kUnresolvable = std::string(64, 'a') + ".corvanta.invalid";
// Reached in these tests only through a connect_to route that points it at loopback.
constexpr const char* kHost = "stat.corvanta.test";

class CHttpClientTest : public ::testing::Test {
 protected:
  // The log is opened on the machine's C:\Logs before any client exists, so every line a client
  // writes lands where log_text reads.
  CHttpClientTest() {
    fs::create_directories(machine_.host("C:\\Logs"));
    rjbase::CRJBaseLog::Instance().InitLogger("C:\\Logs\\Install.log");
  }

  // Everything the installer log holds so far.
  std::string log_text() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(machine_.host("C:\\Logs"))) {
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  static size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // Searching on from one past each hit counts overlapping matches: "aaa" holds "aa" twice.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }

  // Serves kHost from `server` on 127.0.0.1, with the test CA trusted by the machine.
  void route_to(const knt::test::TlsServer& server) {
    // The CA certificate is written under the machine root and named relative to it; the route
    // then sends the host name at the server's port to loopback.
    ca_.write_certificate(machine_.root() / "certs" / "ca.pem");
    machine_.set("trusted_certificates", json::array({"certs/ca.pem"}));
    machine_.set("connect_to", json::array({route(server.port())}));
  }
  static std::string route(uint16_t port) {
    return std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port);
  }
  static std::string url(const knt::test::TlsServer& server, const std::string& path) {
    return "https://" + std::string(kHost) + ":" + std::to_string(server.port()) + path;
  }

  knt::test::ScratchMachine machine_;
  knt::test::TestCa ca_;
};

TEST_F(CHttpClientTest, AServerErrorWithABodyIsACompletedTransfer) {
  knt::test::TlsServer server(ca_.issue_server({kHost}), [](const HttpRequest&) {
    return knt::test::HttpResponse{500, "Internal Server Error", {}, "{\"error\":\"busy\"}"};
  });
  route_to(server);
  rjbase::CHttpClient client(false, 13, 15);
  // The string starts non-empty to show the reply is appended, not assigned.
  std::string response = "kept:";
  // The body holds a multibyte UTF-8 character and a NUL byte, so sending it as a C string would
  // cut it short.
  const std::string body =
      std::string("{\"a\":1,\"b\":\"\xE4\xB8\xAD\"}") + std::string(1, '\0') + "tail";
  // A 500 with a body still returns CURLE_OK: the result reports the transfer, not the HTTP
  // status.
  EXPECT_EQ(client.Post(url(server, "/report"), body, &response), CURLE_OK);
  EXPECT_EQ(response, "kept:{\"error\":\"busy\"}") << "appended to the caller's text";
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/report");
  EXPECT_EQ(requests[0].body, body) << "sent unchanged, the NUL byte included";
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("charsets"), "utf-8");
  EXPECT_FALSE(requests[0].header("User-Agent").has_value());
  // The first constructor argument is false here, and the log must hold no debug lines.
  EXPECT_EQ(log_text().find("OnDebug"), std::string::npos) << "no debug lines without the flag";
}

TEST_F(CHttpClientTest, AnEmptyBodyIsAPostOfLengthZero) {
  knt::test::TlsServer server(ca_.issue_server({kHost}), [](const HttpRequest&) {
    return knt::test::HttpResponse{200, "OK", {}, ""};
  });
  route_to(server);
  rjbase::CHttpClient client(false, 13, 15);
  std::string response;
  EXPECT_EQ(client.Post(url(server, "/"), "", &response), CURLE_OK);
  EXPECT_TRUE(response.empty());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  // An empty body still goes out as a POST, with a zero Content-Length header.
  EXPECT_EQ(server.requests()[0].header("Content-Length"), "0");
  EXPECT_TRUE(server.requests()[0].body.empty());
}

TEST_F(CHttpClientTest, AClosedPortFailsWithLibcurlsCode) {
  uint16_t port = 0;
  {
    // The server lives only in this block, so its port is left with nothing listening and the
    // connection is refused.
    LoopbackHttp closed([](const HttpRequest&) { return std::string(); });
    port = closed.port();
  }
  rjbase::CHttpClient client(false, 13, 15);
  std::string response;
  EXPECT_EQ(client.Post("http://127.0.0.1:" + std::to_string(port) + "/", "{}", &response),
            CURLE_COULDNT_CONNECT);
  // A refused connection is not a resolution failure, so the DNS fallback stays off.
  EXPECT_FALSE(client.UsesDnsFallback());
}

TEST_F(CHttpClientTest, WithoutAResponseStringTheTransferStopsWithAWriteError) {
  LoopbackHttp server([](const HttpRequest&) { return knt::test::raw_response(200, "OK", {}, "x"); });
  rjbase::CHttpClient client(false, 13, 15);
  // With no response string the client has nowhere to keep the reply, so the transfer stops at the
  // first body bytes.
  EXPECT_EQ(client.Post(server.url("/"), "{}", nullptr), CURLE_WRITE_ERROR);
}

// A report host that answers with far more than a report's reply: the post stops with a write
// error at the cap, whether the reply announces its length or runs until the connection closes,
// and what the client kept stays within the cap. A reply of exactly the cap is still read whole.
TEST_F(CHttpClientTest, AReplyPastTheCapStopsWithAWriteErrorAndKeepsNoMore) {
  constexpr size_t kCap = rjbase::CHttpClient::kMaxResponseBytes;
  struct Case {
    const char* label;
    size_t sent;              // body bytes the server writes before it closes
    std::string length;       // the Content-Length it announces, "" for none
    int result;
  };
  // The announced 1 GiB is never sent; the client must stop at the cap without trusting the
  // announced length.
  const std::string gib = std::to_string(1ull << 30);
  const Case cases[] = {
      {"1 GiB announced", 4 * kCap, gib, CURLE_WRITE_ERROR},
      {"until close", 4 * kCap, "", CURLE_WRITE_ERROR},
      {"one byte past the cap", kCap + 1, std::to_string(kCap + 1), CURLE_WRITE_ERROR},
      {"exactly the cap", kCap, std::to_string(kCap), CURLE_OK},
  };
  for (const Case& c : cases) {
    const std::string body(c.sent, 'x');
    knt::test::FaultHttpServer server([&](const HttpRequest&, size_t) {
      std::vector<std::pair<std::string, std::string>> headers;
      if (!c.length.empty()) headers.emplace_back("Content-Length", c.length);
      return knt::test::FaultReply{.head = knt::test::reply_head(200, "OK", headers),
                                   .body = body,
                                   .cut_after = c.sent};
    });
    rjbase::CHttpClient client(false, 13, 15);
    std::string response;
    EXPECT_EQ(client.Post(server.url("/report"), "{}", &response), c.result) << c.label;
    // Even a failed post leaves no more than the cap in the response string.
    EXPECT_LE(response.size(), kCap) << c.label;
    if (c.result == CURLE_OK) {
      EXPECT_EQ(response, body) << c.label;
    }
    // One request per case: a write error is not retried.
    EXPECT_EQ(server.requests().size(), 1u) << c.label;
  }
}

TEST_F(CHttpClientTest, AnUnresolvableNameIsTriedTwiceThenOnceOnTheSameObject) {
  rjbase::CHttpClient client(true, 13, 15);
  std::string response;
  const std::string url = "http://" + kUnresolvable + "/stat";
  // The first post on a new client makes two attempts and turns the DNS fallback on.
  EXPECT_EQ(client.Post(url, "{}", &response), CURLE_COULDNT_RESOLVE_HOST);
  EXPECT_TRUE(client.UsesDnsFallback());
  const std::string first = log_text();
  // Each attempt ends with libcurl's "Closing connection" line.
  EXPECT_EQ(count(first, "] [TEXT] Closing connection"), 2u) << first;
  EXPECT_NE(first.find("] [TEXT] Could not resolve host"), std::string::npos);
  // The note that CURLOPT_DNS_SERVERS is missing is logged once, not per attempt.
  EXPECT_EQ(count(first, "CURLOPT_DNS_SERVERS is not available"), 1u) << first;

  EXPECT_EQ(client.Post(url, "{}", &response), CURLE_COULDNT_RESOLVE_HOST);
  const std::string both = log_text();
  // The same object keeps its fallback state, so its second post makes a single attempt.
  EXPECT_EQ(count(both, "] [TEXT] Closing connection"), 3u) << "one attempt the second time";

  rjbase::CHttpClient fresh(false, 13, 15);
  EXPECT_EQ(fresh.Post(url, "{}", &response), CURLE_COULDNT_RESOLVE_HOST);
  // A client with the debug flag off still reports the fallback, so it does not depend on debug
  // logging.
  EXPECT_TRUE(fresh.UsesDnsFallback());
}

TEST_F(CHttpClientTest, DebugLinesCarryTheirKindAndSourceLine) {
  LoopbackHttp server([](const HttpRequest&) {
    return knt::test::raw_response(200, "OK", {}, "reply-body");
  });
  rjbase::CHttpClient client(true, 13, 15);
  std::string response;
  ASSERT_EQ(client.Post(server.url("/debug"), "request-body", &response), CURLE_OK);
  const std::string log = log_text();
  // Each kind of libcurl debug data is logged with its kind tag and its own fixed number after
  // "OnDebug:", and this test fails if a number changes.
  EXPECT_NE(log.find("[chttpclient OnDebug: 23] [TEXT] "), std::string::npos) << log;
  EXPECT_NE(log.find("[chttpclient OnDebug: 27] [HEADER_IN] HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(log.find("[chttpclient OnDebug: 31] [HEADER_OUT] POST /debug HTTP/1.1"),
            std::string::npos);
  EXPECT_NE(log.find("[chttpclient OnDebug: 35] [DATA_IN] reply-body"), std::string::npos);
  EXPECT_NE(log.find("[chttpclient OnDebug: 39] [DATA_OUT] request-body"), std::string::npos);
}

TEST_F(CHttpClientTest, HttpsVerifiesTheCertificateAndTheHostName) {
  knt::test::TestCa& ca = ca_;
  knt::test::TestCa stranger("Unknown CA");
  auto answer = [](const HttpRequest&) {
    return knt::test::HttpResponse{200, "OK", {}, "secure"};
  };
  knt::test::TlsServer trusted(ca.issue_server({kHost}), answer);
  knt::test::TlsServer untrusted(stranger.issue_server({kHost}), answer);
  knt::test::TlsServer wrong_name(ca.issue_server({"other.corvanta.test"}), answer);
  ca.write_certificate(machine_.root() / "certs" / "ca.pem");
  machine_.set("trusted_certificates", json::array({"certs/ca.pem"}));
  // One route per server: all three share the host name and are told apart only by port.
  machine_.set("connect_to", json::array({route(trusted.port()), route(untrusted.port()),
                                          route(wrong_name.port())}));
  auto url = [](uint16_t port) {
    return "https://" + std::string(kHost) + ":" + std::to_string(port) + "/stat";
  };  // the three servers share the name, told apart by their ports

  rjbase::CHttpClient client(false, 13, 15);
  std::string response;
  EXPECT_EQ(client.Post(url(trusted.port()), "{}", &response), CURLE_OK);
  EXPECT_EQ(response, "secure");
  EXPECT_EQ(client.Post(url(untrusted.port()), "{}", &response), CURLE_PEER_FAILED_VERIFICATION);
  // An unknown issuer and a certificate for another name fail alike with
  // CURLE_PEER_FAILED_VERIFICATION.
  EXPECT_EQ(client.Post(url(wrong_name.port()), "{}", &response), CURLE_PEER_FAILED_VERIFICATION);
  // The handshake fails before any HTTP is sent, so the two rejected servers record no requests.
  EXPECT_TRUE(untrusted.requests().empty());
  EXPECT_TRUE(wrong_name.requests().empty());
}

}  // namespace
