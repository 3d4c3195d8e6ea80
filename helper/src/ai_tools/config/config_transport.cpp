#include "ai_tools/config/config_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "download/network/curl_build.h"
#include "download/error/error_mapping.h"
#include "platform/network.h"

namespace lumivane_lib::ai_tools::config {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl calls this from inside curl_easy_perform: nothing may escape into C.
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
  try {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

// Sets options in order; the first refusal becomes the run's failure text.
class OptionWriter {
 public:
  OptionWriter(CURL* handle, const char* error_buffer)
      : handle_(handle), error_buffer_(error_buffer) {}

  template <class T>
  void set(CURLoption option, T value, std::string_view failure_label) {
    if (failure_) return;
    const CURLcode result = curl_easy_setopt(handle_, option, value);
    if (result != CURLE_OK) {
      failure_ = fmt::format("{}: {}", failure_label, describe_curl_error(result, error_buffer_));
    }
  }
  void fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  CURL* handle_;
  const char* error_buffer_;
  std::optional<std::string> failure_;
};

struct Attempt {
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListDeleter> resolve;
  std::string body;
};

void set_resolver(OptionWriter& writer, Attempt& attempt,
                  const download::worker::RoutedProvider& provider) {
  const std::string entry = fmt::format("{}:{}:{},{}", provider.host, provider.port,
                                        provider.bootstrap[0], provider.bootstrap[1]);
  attempt.resolve.reset(curl_slist_append(nullptr, entry.c_str()));
  constexpr std::string_view kPolicy = "curl network policy";
  writer.set(CURLOPT_RESOLVE, attempt.resolve.get(), kPolicy);
  writer.set(CURLOPT_DOH_URL, provider.url.c_str(), kPolicy);
  writer.set(CURLOPT_DOH_SSL_VERIFYPEER, 1L, kPolicy);
  writer.set(CURLOPT_DOH_SSL_VERIFYHOST, 2L, kPolicy);
}

std::optional<std::string> configure(Attempt& attempt, const AttemptSettings& settings) {
  CURL* handle = attempt.easy.get();
  OptionWriter writer(handle, attempt.error_buffer);
  writer.set(CURLOPT_ERRORBUFFER, attempt.error_buffer, "curl url");
  writer.set(CURLOPT_WRITEFUNCTION, &append_body, "curl url");
  writer.set(CURLOPT_WRITEDATA, static_cast<void*>(&attempt.body), "curl url");
  writer.set(CURLOPT_URL, settings.url.c_str(), "curl url");
  writer.set(CURLOPT_FOLLOWLOCATION, 1L, "curl follow location");
  writer.set(CURLOPT_MAXREDIRS, kMaxRedirects, "curl max redirections");
  // The reply names the package and the digest it is checked against, so it never comes over a
  // connection without TLS, also not after a redirect.
  writer.set(CURLOPT_PROTOCOLS_STR, "https", "curl network policy");
  writer.set(CURLOPT_REDIR_PROTOCOLS_STR, "https", "curl network policy");
  writer.set(CURLOPT_SSL_VERIFYPEER, 1L, "curl ssl peer");
  writer.set(CURLOPT_SSL_VERIFYHOST, 2L, "curl ssl host");
  if (settings.fresh_connect) writer.set(CURLOPT_FRESH_CONNECT, 1L, "curl network policy");
  if (settings.revocation_best_effort) {
    writer.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT),
               "curl network policy");
  }
  if (settings.doh_provider) set_resolver(writer, attempt, *settings.doh_provider);
  writer.set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs, "curl connect timeout");
  writer.set(CURLOPT_TIMEOUT_MS, kTransferTimeoutMs, "curl timeout");
  writer.set(CURLOPT_USERAGENT, kUserAgent.data(), "curl user agent");
  if (!writer.failure()) {
    if (auto routed = platform::network::apply_machine_network(handle); !routed) {
      writer.fail("curl network policy: " + routed.error().message);
    }
  }
  return writer.failure();
}

}  // namespace

std::string describe_curl_error(int code, std::string_view error_buffer) {
  return download::error::curl_error(code, error_buffer).message;
}

common::Expected<AttemptResult, std::string> CurlTransport::perform(
    const AttemptSettings& settings) {
  if (auto initialized = download::curl_build::initialize(); !initialized) {
    return common::unexpected("curl url: " + initialized.error().message);
  }
  Attempt attempt;
  if (!attempt.easy) return common::unexpected(std::string("curl url: curl_easy_init failed"));
  if (auto failure = configure(attempt, settings)) return common::unexpected(std::move(*failure));

  AttemptResult result;
  const CURLcode performed = curl_easy_perform(attempt.easy.get());
  if (performed != CURLE_OK) {
    result.curl_code = performed;
    result.error_buffer = attempt.error_buffer;
    result.curl_error = describe_curl_error(performed, result.error_buffer);
    return result;
  }
  long status = 0;
  if (const CURLcode read = curl_easy_getinfo(attempt.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      read != CURLE_OK) {
    return common::unexpected("curl response code: " +
                              describe_curl_error(read, attempt.error_buffer));
  }
  result.status = status;
  result.body = std::move(attempt.body);
  return result;
}

}  // namespace lumivane_lib::ai_tools::config
