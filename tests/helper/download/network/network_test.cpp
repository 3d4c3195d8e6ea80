// Configured transfers against loopback servers, driven through libcurl's multi interface the
// way the worker drives them: body bytes taken after each perform, paused transfers resumed.
#include "download/network/network.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "download/error/error_mapping.h"
#include "platform/env.h"
#include "support/loopback_http.h"
#include "support/scratch_machine.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace lumivane_lib::download::network {
namespace {

using knt::test::HttpRequest;
using knt::test::LoopbackHttp;
using knt::test::raw_response;
using knt::test::ScratchMachine;

struct Outcome {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
  int pauses = 0;
};

// Runs one configured transfer to its end on a multi handle.
Outcome run(Transfer& transfer) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  // Only so that a fault cannot hang the test; the transfers here take milliseconds.
  curl_easy_setopt(transfer.handle(), CURLOPT_TIMEOUT, 60L);
  curl_multi_add_handle(multi.get(), transfer.handle());
  Outcome outcome;
  for (bool done = false; !done;) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    for (std::byte b : transfer.handler().take_body()) outcome.body.push_back(static_cast<char>(b));
    if (transfer.handler().paused) {
      transfer.handler().paused = false;
      ++outcome.pauses;
      curl_easy_pause(transfer.handle(), CURLPAUSE_CONT);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      outcome.result = message->data.result;
      done = true;
    }
    if (!done) curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
  for (std::byte b : transfer.handler().take_body()) outcome.body.push_back(static_cast<char>(b));
  curl_easy_getinfo(transfer.handle(), CURLINFO_RESPONSE_CODE, &outcome.status);
  curl_multi_remove_handle(multi.get(), transfer.handle());
  return outcome;
}

Transfer configured(const std::string& url, TransferOptions options = {},
                    uint64_t capacity = 65536) {
  auto transfer = Transfer::create(capacity);
  EXPECT_TRUE(transfer.ok());
  options.url = url;
  auto applied = configure_transfer(*transfer, DownloadConfig{}, options);
  EXPECT_TRUE(applied.ok()) << applied.error().render();
  return std::move(transfer).value();
}

std::string patterned(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

TEST(Transfer, AFullBufferPausesTheTransferAndEveryByteArrivesInOrder) {
  ScratchMachine machine;
  const std::string content = patterned(300 * 1024);
  LoopbackHttp server([&](const HttpRequest&) { return raw_response(200, "OK", {}, content); });
  Transfer transfer = configured(server.url("/pkg.msix"), {}, 16384);
  Outcome outcome = run(transfer);
  EXPECT_EQ(outcome.result, CURLE_OK);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, content);
  EXPECT_GT(outcome.pauses, 0);
  EXPECT_TRUE(transfer.handler().first_body_byte_at.has_value());
}

TEST(Transfer, SendsTheFixedRequestHeadersAndIfRangeOnlyWithAValidator) {
  ScratchMachine machine;
  LoopbackHttp server([](const HttpRequest&) { return raw_response(200, "OK", {}, "x"); });
  Transfer plain = configured(server.url("/a"));
  ASSERT_EQ(run(plain).result, CURLE_OK);
  Transfer ranged = configured(server.url("/b"), {.validator = std::string("\"v1\"")});
  ASSERT_EQ(run(ranged).result, CURLE_OK);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(requests[0].header("If-Range").has_value());
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(kUserAgent.size(), 124u);
}

TEST(Transfer, ARedirectThenPartialContentLeavesOnlyTheLastHeaderBlock) {
  ScratchMachine machine;
  LoopbackHttp server([](const HttpRequest& request) {
    if (request.target == "/old")
      return raw_response(302, "Found", {{"Location", "/new"}}, "moved here");
    return raw_response(206, "Partial Content", {{"Content-Range", "bytes 0-0/10"}}, "Z");
  });
  Transfer transfer = configured(server.url("/old"));
  Outcome outcome = run(transfer);
  EXPECT_EQ(outcome.result, CURLE_OK);
  EXPECT_EQ(outcome.body, "Z");
  const TransferHandler& handler = transfer.handler();
  EXPECT_EQ(handler.status, 206u);
  ASSERT_FALSE(handler.header_lines.empty());
  EXPECT_EQ(handler.header_lines.front(), "HTTP/1.1 206 Partial Content\r\n");
  for (const std::string& line : handler.header_lines)
    EXPECT_EQ(line.find("Location"), std::string::npos);
}

TEST(Transfer, AnErrorStatusStopsTheTransferBeforeItsBody) {
  ScratchMachine machine;
  LoopbackHttp server(
      [](const HttpRequest&) { return raw_response(404, "Not Found", {}, patterned(4096)); });
  Transfer transfer = configured(server.url("/missing"));
  Outcome outcome = run(transfer);
  EXPECT_EQ(outcome.result, CURLE_WRITE_ERROR);
  EXPECT_TRUE(transfer.handler().error_status);
  EXPECT_EQ(transfer.handler().status, 404u);
  EXPECT_TRUE(outcome.body.empty());
}

std::string response_with_head_of(size_t head_bytes) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string fixed = "Content-Length: 2\r\nConnection: close\r\n";
  const std::string prefix = "X-Pad: ";
  const size_t pad = head_bytes - status.size() - fixed.size() - prefix.size() - 2 - 2;
  return status + fixed + prefix + std::string(pad, 'p') + "\r\n\r\nok";
}

TEST(Transfer, HeadersOfSixtyFourKibibytesAreAcceptedOneByteMoreAborts) {
  ScratchMachine machine;
  LoopbackHttp exact_server([](const HttpRequest&) { return response_with_head_of(65536); });
  Transfer exact = configured(exact_server.url("/"));
  Outcome accepted = run(exact);
  EXPECT_EQ(accepted.result, CURLE_OK);
  EXPECT_EQ(accepted.body, "ok");
  EXPECT_EQ(exact.handler().header_bytes, 65536u);

  LoopbackHttp over_server([](const HttpRequest&) { return response_with_head_of(65537); });
  Transfer over = configured(over_server.url("/"));
  Outcome aborted = run(over);
  EXPECT_EQ(aborted.result, CURLE_WRITE_ERROR);
  EXPECT_TRUE(over.handler().headers_too_large);
  EXPECT_TRUE(aborted.body.empty());
}

TEST(Transfer, ARedirectToAnotherProtocolIsRejected) {
  ScratchMachine machine;
  LoopbackHttp server([](const HttpRequest&) {
    return raw_response(302, "Found", {{"Location", "ftp://127.0.0.1/pkg.msix"}}, "");
  });
  Transfer transfer = configured(server.url("/pkg"));
  Outcome outcome = run(transfer);
  ASSERT_EQ(outcome.result, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(error::curl_error(outcome.result, transfer.error_text()).code,
            ErrorCode::RedirectRejected);
}

TEST(Transfer, AnHttpsDownloadNeverFollowsARedirectToHttp) {
  knt::test::TestCa ca;
  LoopbackHttp plain([](const HttpRequest&) { return raw_response(200, "OK", {}, "insecure"); });
  knt::test::TlsServer secure(ca.issue_server({"cdn.example.test"}), [&](const HttpRequest&) {
    return knt::test::HttpResponse{302, "Found", {{"Location", plain.url("/pkg")}}, ""};
  });
  const std::string port = std::to_string(secure.port());
  ScratchMachine machine(nlohmann::json{
      {"connect_to", nlohmann::json::array({"cdn.example.test:" + port + ":127.0.0.1:" + port})},
      {"trusted_certificates", nlohmann::json::array({"ca.pem"})}});
  ca.write_certificate(machine.root() / "ca.pem");

  Transfer transfer = configured("https://cdn.example.test:" + port + "/pkg");
  Outcome outcome = run(transfer);
  EXPECT_EQ(outcome.result, CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(error::curl_error(outcome.result, transfer.error_text()).code,
            ErrorCode::RedirectRejected);
}

TEST(Transfer, EnvironmentProxiesAreIgnored) {
  ScratchMachine machine;
  LoopbackHttp server([](const HttpRequest&) { return raw_response(200, "OK", {}, "direct"); });
  platform::env::set("http_proxy", "http://127.0.0.1:9");
  platform::env::set("ALL_PROXY", "http://127.0.0.1:9");
  Transfer transfer = configured(server.url("/"));
  Outcome outcome = run(transfer);
  platform::env::unset("http_proxy");
  platform::env::unset("ALL_PROXY");
  EXPECT_EQ(outcome.result, CURLE_OK);
  EXPECT_EQ(outcome.body, "direct");
}

TEST(ConfigureTransfer, TextWithANulIsRefusedThroughTheLibcurlMapping) {
  ScratchMachine machine;
  auto transfer = Transfer::create(65536);
  ASSERT_TRUE(transfer.ok());
  auto bad_url =
      configure_transfer(*transfer, DownloadConfig{}, {.url = std::string_view("http://a\0b", 10)});
  ASSERT_FALSE(bad_url.ok());
  EXPECT_EQ(bad_url.error().code, ErrorCode::TransferFailed);
  EXPECT_EQ(bad_url.error().details.curl_code, 75);

  auto other = Transfer::create(65536);
  ASSERT_TRUE(other.ok());
  auto bad_validator = configure_transfer(
      *other, DownloadConfig{}, {.url = "http://127.0.0.1/", .validator = std::string("a\0b", 3)});
  ASSERT_FALSE(bad_validator.ok());
  EXPECT_EQ(bad_validator.error().details.curl_code, 75);
}

TEST(ConfigureTransfer, DohProviderAndTheOtherOptionalOptionsAreAccepted) {
  ScratchMachine machine;
  auto transfer = Transfer::create(65536);
  ASSERT_TRUE(transfer.ok());
  // A provider pinned to loopback, which the machine reaches.
  const DohProvider loopback_provider{"Test", "https://doh.example.test/dns-query",
                                      "doh.example.test", {"127.0.0.1", "127.0.0.2"}, 443};
  auto done = configure_transfer(*transfer, DownloadConfig{},
                                 {.url = "https://cdn.example.test/pkg",
                                  .doh_provider = loopback_provider,
                                  .validator = std::string("W/\"x\""),
                                  .ipv4_only = true,
                                  .fresh_connect = true,
                                  .revocation_best_effort = true});
  EXPECT_TRUE(done.ok()) << done.error().render();
}

// A provider the machine does not reach is refused when the transfer is configured: libcurl's
// resolver requests would connect to its pinned public addresses without the socket check.
TEST(ConfigureTransfer, AnUnreachableDohProviderIsRefused) {
  ScratchMachine machine;
  auto transfer = Transfer::create(65536);
  ASSERT_TRUE(transfer.ok());
  auto done = configure_transfer(
      *transfer, DownloadConfig{},
      {.url = "https://cdn.example.test/pkg", .doh_provider = kDohProviders[2]});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, ErrorCode::CurlInitFailed);
  EXPECT_NE(done.error().message.find("cloudflare-dns.com is not reachable from this machine"),
            std::string::npos)
      << done.error().message;
}

}  // namespace
}  // namespace lumivane_lib::download::network
