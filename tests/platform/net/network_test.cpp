// The machine's routes and trusted certificates on libcurl handles, against loopback HTTPS
// servers whose certificates a test CA signs. Nothing leaves 127.0.0.1: every production host name
// is routed there before libcurl would resolve it.
#include "platform/network.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/errors.h"
#include "support/connect_record.h"
#include "support/doh_responder.h"
#include "support/loopback_http.h"
#include "support/scratch_machine.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace {

using knt::test::HttpRequest;
using knt::test::HttpResponse;
using knt::test::ScratchMachine;
using knt::test::TestCa;
using knt::test::TlsServer;
using json = nlohmann::json;

constexpr const char* kHost = "config.example.test";

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One GET; `setup` sets the handle's own options (the product's part) and may apply the machine.
Fetched fetch(const std::string& url, const std::function<void(CURL*)>& setup) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  Fetched result;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 120L);  // only so that a fault cannot hang
  setup(handle.get());
  result.code = curl_easy_perform(handle.get());
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

void apply(CURL* handle) {
  auto applied = platform::network::apply_machine_network(handle);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
}

std::string route(uint16_t port) {
  return std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port);
}

std::string url(uint16_t port, const std::string& path = "/") {
  return "https://" + std::string(kHost) + ":" + std::to_string(port) + path;
}

HttpResponse answer_with_target(const HttpRequest& request) {
  return {200, "OK", {{"Content-Type", "text/plain"}}, "served " + request.target};
}

TEST(Network, RouteAndMachineCertificateServeAProductionHostFromLoopback) {
  TestCa ca;
  TlsServer server(ca.issue_server({kHost}), answer_with_target);
  ScratchMachine machine(json{{"connect_to", json::array({route(server.port())})}});

  // Routed, but the test CA is not trusted yet: verification refuses the server.
  Fetched refused = fetch(url(server.port()), apply);
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);
  EXPECT_TRUE(server.requests().empty());

  ca.write_certificate(machine.root() / "certs" / "test-ca.pem");
  machine.set("trusted_certificates", json::array({"certs/test-ca.pem"}));
  Fetched served = fetch(url(server.port(), "/cfg/api/v1/cs/configdata?union_id=7"), apply);
  ASSERT_EQ(served.code, CURLE_OK) << curl_easy_strerror(served.code);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "served /cfg/api/v1/cs/configdata?union_id=7");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("host"),
            std::string(kHost) + ":" + std::to_string(server.port()));
}

TEST(Network, MachineCertificatesAddToTheHandlesOwnStore) {
  TestCa machine_ca("Machine CA");
  TestCa product_ca("Product CA");
  TlsServer machine_signed(machine_ca.issue_server({kHost}), answer_with_target);
  TlsServer product_signed(product_ca.issue_server({kHost}), answer_with_target);
  ScratchMachine machine(json{
      {"connect_to", json::array({route(machine_signed.port()), route(product_signed.port())})},
      {"trusted_certificates", json::array({"machine-ca.pem"})}});
  machine_ca.write_certificate(machine.root() / "machine-ca.pem");
  const auto product_store = machine.root() / "product-ca.pem";
  product_ca.write_certificate(product_store);

  auto product_options = [&](CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, product_store.c_str());
  };
  auto product_and_machine = [&](CURL* handle) {
    product_options(handle);
    apply(handle);
  };
  EXPECT_EQ(fetch(url(machine_signed.port()), product_and_machine).code, CURLE_OK);
  EXPECT_EQ(fetch(url(product_signed.port()), product_and_machine).code, CURLE_OK)
      << "the handle's own store still verifies";
  // Without the machine the route is gone too, so only 127.0.0.1 itself is asked for.
  EXPECT_EQ(
      fetch("https://127.0.0.1:" + std::to_string(machine_signed.port()) + "/", product_options)
          .code,
      CURLE_PEER_FAILED_VERIFICATION);
}

TEST(Network, EveryCertificateOfABundleFileIsTrusted) {
  TestCa first("First CA");
  TestCa second("Second CA");
  TlsServer first_server(first.issue_server({kHost}), answer_with_target);
  TlsServer second_server(second.issue_server({kHost}), answer_with_target);
  ScratchMachine machine(
      json{{"connect_to", json::array({route(first_server.port()), route(second_server.port())})}});
  const auto bundle = machine.root() / "bundle.pem";
  std::ofstream(bundle) << first.certificate_pem() << second.certificate_pem();
  machine.set("trusted_certificates", json::array({bundle.string()}));  // an absolute host path

  EXPECT_EQ(fetch(url(first_server.port()), apply).code, CURLE_OK);
  EXPECT_EQ(fetch(url(second_server.port()), apply).code, CURLE_OK);
}

TEST(Network, OneHandleVerifiesEveryNewConnection) {
  TestCa ca;
  TlsServer server(ca.issue_server({kHost}), answer_with_target);
  ScratchMachine machine(json{{"connect_to", json::array({route(server.port())})},
                              {"trusted_certificates", json::array({"ca.pem"})}});
  ca.write_certificate(machine.root() / "ca.pem");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
  apply(handle.get());
  // The server closes every connection, so each transfer makes a new TLS context on the store
  // libcurl keeps for the handle, which already holds the machine's certificates.
  for (const char* path : {"/one", "/two", "/three"}) {
    curl_easy_setopt(handle.get(), CURLOPT_URL, url(server.port(), path).c_str());
    CURLcode code = curl_easy_perform(handle.get());
    EXPECT_EQ(code, CURLE_OK) << path << ": " << curl_easy_strerror(code);
  }
  EXPECT_EQ(body, "served /oneserved /twoserved /three");
  EXPECT_EQ(server.failed_handshakes(), 0);
}

TEST(Network, HostNameVerificationStaysOn) {
  TestCa ca;
  TlsServer server(ca.issue_server({"other.example.test"}), answer_with_target);
  ScratchMachine machine(json{{"connect_to", json::array({route(server.port())})},
                              {"trusted_certificates", json::array({"ca.pem"})}});
  ca.write_certificate(machine.root() / "ca.pem");
  Fetched fetched = fetch(url(server.port()), apply);
  EXPECT_EQ(fetched.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(fetched.code);
  EXPECT_TRUE(server.requests().empty());
}

TEST(Network, BadCertificateSettingsAreErrors) {
  ScratchMachine machine;
  std::ofstream(machine.root() / "garbage.pem") << "-----BEGIN CERTIFICATE-----\nnot base64\n";
  struct Case {
    const char* file;
    uint32_t code;
  };
  const Case cases[] = {{"missing.pem", platform::win32::kFileNotFound},
                        {"garbage.pem", platform::win32::kInvalidData}};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  for (const Case& c : cases) {
    machine.set("trusted_certificates", json::array({c.file}));
    auto applied = platform::network::apply_machine_network(handle.get());
    ASSERT_FALSE(applied.ok()) << c.file;
    EXPECT_EQ(applied.code(), c.code) << c.file;
    EXPECT_NE(applied.error().message.find(c.file), std::string::npos) << applied.error().message;
  }
  EXPECT_EQ(platform::network::apply_machine_network(nullptr).code(),
            platform::win32::kInvalidParameter);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A connection to an address that is neither loopback nor a route's target fails as on a machine
// without a network, in the socket callback, before a packet leaves. The handle is also bound to
// the loopback device, so that even a broken check could not send anything out.
TEST(Network, AddressesOutsideTheMachinesNetworkAreUnreachable) {
  ScratchMachine machine(json{{"connect_to", json::array({"pinned.example.test:443:192.0.2.7:443"})}});
  for (const char* outside : {"http://192.0.2.1:9/", "http://[2001:db8::1]:9/"}) {
    Fetched refused = fetch(outside, [](CURL* handle) {
      apply(handle);
      curl_easy_setopt(handle, CURLOPT_INTERFACE, "if!lo");
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
    });
    EXPECT_EQ(refused.code, CURLE_COULDNT_CONNECT) << outside;
  }
  const std::string debug = read_text(machine.root() / "debug.log");
  EXPECT_NE(debug.find("network: 192.0.2.1 is not reachable from this machine"), std::string::npos)
      << debug;
  EXPECT_NE(debug.find("network: 2001:db8::1 is not reachable from this machine"),
            std::string::npos)
      << debug;
}

// A name the machine neither routes nor knows as loopback fails to resolve inside libcurl, before
// the host's resolver would be asked: no lookup, no socket. A redirect to such a name from a
// routed server fails the same way.
TEST(Network, OtherNamesFailToResolveWithoutAskingTheHost) {
  TestCa ca;
  TlsServer server(ca.issue_server({kHost}), [](const HttpRequest&) {
    return HttpResponse{302, "Found", {{"Location", "https://elsewhere.example.test/next"}}, ""};
  });
  ScratchMachine machine(json{{"connect_to", json::array({route(server.port())})},
                              {"trusted_certificates", json::array({"ca.pem"})}});
  ca.write_certificate(machine.root() / "ca.pem");
  knt::test::NameRecord names;
  knt::test::ConnectRecord connects;

  EXPECT_EQ(fetch("https://files.example.test/pkg", apply).code, CURLE_COULDNT_RESOLVE_HOST);
  EXPECT_EQ(fetch("http://files.example.test:8080/pkg", apply).code, CURLE_COULDNT_RESOLVE_HOST);
  Fetched redirected = fetch(url(server.port()), [](CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    apply(handle);
  });
  EXPECT_EQ(redirected.code, CURLE_COULDNT_RESOLVE_HOST) << curl_easy_strerror(redirected.code);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(names.names(), std::vector<std::string>{});
  for (const knt::test::ConnectAttempt& attempt : connects.attempts()) {
    EXPECT_TRUE(attempt.loopback) << ::testing::PrintToString(attempt);
  }
  const std::string debug = read_text(machine.root() / "debug.log");
  EXPECT_NE(debug.find("network: elsewhere.example.test does not resolve on this machine"),
            std::string::npos)
      << debug;
}

// A route whose target is a name the machine does not know fails to resolve like any other
// unknown name, and the error text names the host the request asked for (never "(nil)"): the
// route still decides for every request it matches, also where a later route matches them too,
// and the debug output names its target.
TEST(Network, ARouteToAnUnknownNameFailsNamingTheHost) {
  knt::test::LoopbackHttp server([](const HttpRequest&) {
    return knt::test::raw_response(200, "OK", {}, "caught");
  });
  const std::string port = std::to_string(server.port());
  ScratchMachine machine(json{{"connect_to", json::array({"files.example.test:443:target.example.test:443",
                                                          "any.example.test::target.example.test:",
                                                          "moved.example.test::target.example.test:8443",
                                                          "::127.0.0.1:" + port})}});
  knt::test::NameRecord names;
  knt::test::ConnectRecord connects;
  for (const std::string host : {"files.example.test", "any.example.test", "moved.example.test"}) {
    char error[CURL_ERROR_SIZE] = {};
    const Fetched refused = fetch("https://" + host + "/x", [&](CURL* handle) {
      apply(handle);
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    });
    EXPECT_EQ(refused.code, CURLE_COULDNT_RESOLVE_HOST) << host;
    EXPECT_STREQ(error, ("Could not resolve host: " + host).c_str());
  }
  const Fetched caught = fetch("http://other.example.test:" + port + "/", apply);
  EXPECT_EQ(caught.code, CURLE_OK) << curl_easy_strerror(caught.code);
  EXPECT_EQ(caught.body, "caught");
  EXPECT_EQ(names.names(), std::vector<std::string>{});
  for (const knt::test::ConnectAttempt& attempt : connects.attempts()) {
    EXPECT_TRUE(attempt.loopback) << ::testing::PrintToString(attempt);
  }
  const std::string debug = read_text(machine.root() / "debug.log");
  EXPECT_NE(debug.find("network: files.example.test is routed to target.example.test, which does "
                       "not resolve on this machine"),
            std::string::npos)
      << debug;
}

// Loopback names and addresses still reach a loopback server, and no lookup leaves the program
// for them either.
TEST(Network, LoopbackNamesResolveWithinTheMachine) {
  knt::test::LoopbackHttp server([](const HttpRequest&) {
    return knt::test::raw_response(200, "OK", {}, "loopback");
  });
  ScratchMachine machine;
  knt::test::NameRecord names;
  const std::string port = std::to_string(server.port());
  for (const std::string& target :
       {"http://localhost:" + port + "/", "http://127.0.0.1:" + port + "/",
        "http://app.localhost:" + port + "/"}) {
    Fetched fetched = fetch(target, apply);
    EXPECT_EQ(fetched.code, CURLE_OK) << target << ": " << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, "loopback") << target;
  }
  EXPECT_EQ(names.names(), std::vector<std::string>{});
}

// Loopback and the numeric targets of the machine's routes are reachable; other addresses and
// names are not.
TEST(Network, TheMachineReachesLoopbackAndItsRouteTargets) {
  ScratchMachine machine(json{{"connect_to", json::array({"a.example.test:443:198.51.100.4:8443",
                                                          "b.example.test::[2001:db8::5]:",
                                                          "c.example.test:443:localhost:443"})}});
  const struct {
    const char* address;
    bool reached;
  } rows[] = {{"127.0.0.1", true},       {"127.8.9.10", true},      {"::1", true},
              {"[::1]", true},           {"::ffff:127.0.0.1", true}, {"198.51.100.4", true},
              {"2001:db8::5", true},     {"[2001:db8::5]", true},   {"198.51.100.5", false},
              {"223.5.5.5", false},      {"8.8.8.8", false},        {"2001:4860:4860::8888", false},
              {"localhost", false},      {"", false},               {"0.0.0.0", false}};
  for (const auto& row : rows) {
    EXPECT_EQ(platform::network::machine_reaches(row.address), row.reached) << row.address;
  }
}

// libcurl's informational lines of a transfer (CURLINFO_TEXT), appended to a string.
int record_text(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
  try {
    if (type == CURLINFO_TEXT) static_cast<std::string*>(user)->append(data, size);
  } catch (...) {
  }
  return 0;
}

// A handle without a no-proxy list of its own reads no_proxy from the environment on every
// transfer, racing any thread that changes the environment. The machine's handles have one, so
// their transfers ask the environment nothing, whatever it holds.
TEST(Network, TransfersReadNoProxyVariableOfTheEnvironment) {
  knt::test::LoopbackHttp server([](const HttpRequest&) {
    return knt::test::raw_response(200, "OK", {}, "direct");
  });
  ScratchMachine machine;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    platform::env::set(name, "files.example.test");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    std::string text;
    curl_easy_setopt(handle.get(), CURLOPT_URL, server.url("/").c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle.get(), CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_DEBUGFUNCTION, &record_text);
    curl_easy_setopt(handle.get(), CURLOPT_DEBUGDATA, &text);
    apply(handle.get());
    EXPECT_EQ(curl_easy_perform(handle.get()), CURLE_OK) << name;
    platform::env::unset(name);
    EXPECT_EQ(body, "direct") << name;
    EXPECT_EQ(text.find("proxy env variable"), std::string::npos) << name << ": " << text;
  }
}

// A DNS-over-HTTPS service on loopback that the handle reaches at its pinned address, and a
// plain server that only the service knows by name (the service answers every name with
// 127.0.0.1).
class NetworkDohTest : public ::testing::Test {
 protected:
  NetworkDohTest() {
    machine_.set("trusted_certificates", json::array({"ca.pem"}));
    ca_.write_certificate(machine_.root() / "ca.pem");
  }
  ~NetworkDohTest() override {
    for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY", "no_proxy"}) {
      platform::env::unset(name);
    }
  }

  platform::network::DohService service(std::vector<std::string> addresses) const {
    return {.url = "https://" + std::string(kService) + ":" + std::to_string(resolver_.port()) +
                   "/dns-query",
            .host = kService,
            .port = resolver_.port(),
            .addresses = std::move(addresses)};
  }
  Fetched fetch_through(const platform::network::DohService& doh) {
    return fetch("http://files.example.test:" + std::to_string(server_.port()) + "/",
                 [&](CURL* handle) {
                   auto applied = platform::network::apply_machine_network(handle, &doh);
                   ASSERT_TRUE(applied.ok()) << applied.error().message;
                 });
  }

  static constexpr const char* kService = "doh.example.test";
  TestCa ca_;
  knt::test::DohResponder resolver_{ca_, {kService}};
  knt::test::LoopbackHttp server_{
      [](const HttpRequest&) { return knt::test::raw_response(200, "OK", {}, "resolved"); }};
  ScratchMachine machine_;
};

// libcurl's requests to the service take their proxy from the environment, never from the
// handle: with a service, the proxy variables of the host are taken out of the environment, so
// the requests go straight to the pinned address, and no proxy name is looked up.
TEST_F(NetworkDohTest, TheServiceIsAskedDirectlyWhateverProxyTheEnvironmentNames) {
  const std::vector<std::pair<const char*, const char*>> proxies[] = {
      {{"https_proxy", "http://192.0.2.10:3128"}},
      {{"ALL_PROXY", "socks5h://192.0.2.10:1080"}},
      {{"https_proxy", "http://proxy.example.test:3128"}, {"no_proxy", "files.example.test"}},
  };
  for (const auto& variables : proxies) {
    const std::string label = variables.front().first;
    for (const auto& [name, value] : variables) platform::env::set(name, value);
    platform::env::set("http_proxy", "http://192.0.2.10:3128");
    knt::test::NameRecord names;
    knt::test::ConnectRecord connects;
    const auto doh = service({"127.0.0.1"});
    Fetched fetched = fetch_through(doh);
    EXPECT_EQ(fetched.code, CURLE_OK) << label << ": " << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.body, "resolved") << label;
    for (const knt::test::ConnectAttempt& attempt : connects.attempts()) {
      EXPECT_TRUE(attempt.loopback) << label << ": " << ::testing::PrintToString(attempt);
    }
    EXPECT_EQ(names.names(), std::vector<std::string>{}) << label;
    const auto asked = resolver_.asked_names();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "files.example.test"), asked.end()) << label;
    for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      EXPECT_EQ(platform::env::get(name), std::nullopt) << label << ": " << name;
    }
  }
}

// Only a variable libcurl reads for a proxy goes: a name that merely holds the word stays.
TEST_F(NetworkDohTest, OtherVariablesStay) {
  platform::env::set("KNT_PROXY_NOTE", "kept");
  platform::env::set("Ftp_Proxy", "http://192.0.2.10:21");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  const auto doh = service({"127.0.0.1"});
  ASSERT_TRUE(platform::network::apply_machine_network(handle.get(), &doh).ok());
  EXPECT_EQ(platform::env::get("KNT_PROXY_NOTE"), "kept");
  EXPECT_EQ(platform::env::get("Ftp_Proxy"), std::nullopt);
  platform::env::unset("KNT_PROXY_NOTE");
}

// Through a service, a route's target name is the service's to resolve, as libcurl's
// CONNECT_TO asks: the route to a name the machine itself does not know still leads there.
TEST_F(NetworkDohTest, ARouteToANameGoesToTheServicesAnswer) {
  machine_.set("connect_to", json::array({"files.example.test::target.example.test:"}));
  knt::test::NameRecord names;
  const auto doh = service({"127.0.0.1"});
  Fetched fetched = fetch_through(doh);
  EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code);
  EXPECT_EQ(fetched.body, "resolved");
  const auto asked = resolver_.asked_names();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "target.example.test"), asked.end());
  EXPECT_EQ(names.names(), std::vector<std::string>{});
}

// The service's requests connect without the socket check and go on to the next pinned address
// when one refuses, so an address outside the machine is never pinned: when the loopback one
// refuses, the name fails to resolve and nothing is sent elsewhere.
TEST_F(NetworkDohTest, AnAddressOutsideTheMachineIsNeverPinned) {
  knt::test::ConnectRecord connects;
  const auto doh = service({"127.0.0.2", "192.0.2.7"});  // the resolver listens on 127.0.0.1
  EXPECT_EQ(fetch_through(doh).code, CURLE_COULDNT_RESOLVE_HOST);
  const auto attempts = connects.attempts();
  EXPECT_FALSE(attempts.empty());
  for (const knt::test::ConnectAttempt& attempt : attempts) {
    EXPECT_TRUE(attempt.loopback) << ::testing::PrintToString(attempt);
  }
}

}  // namespace
