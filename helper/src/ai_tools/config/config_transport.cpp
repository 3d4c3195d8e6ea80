#include "ai_tools/config/config_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "download/network/curl_build.h"
#include "download/error/error_mapping.h"
#include "download/worker/worker_task.h"
#include "platform/network.h"

namespace lumivane_lib::ai_tools::config {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// What the write callback fills: the reply body, never longer than kMaxReplyBytes.
struct ReplyBody {
  std::string bytes;
  bool too_large = false;
};

// libcurl calls this from inside curl_easy_perform: nothing may escape into C. A body that would
// pass the cap ends the transfer (a short count is a write error to libcurl).
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* body = static_cast<ReplyBody*>(user);
  const size_t length = size * count;
  if (length > kMaxReplyBytes - body->bytes.size()) {
    body->too_large = true;
    return 0;
  }
  try {
    body->bytes.append(data, length);
    return length;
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
  ReplyBody body;
};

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
  // A reply that announces more than the cap fails before its body; one without a length is
  // stopped by the write callback.
  writer.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes),
             "curl network policy");
  if (settings.fresh_connect) writer.set(CURLOPT_FRESH_CONNECT, 1L, "curl network policy");
  if (settings.revocation_best_effort) {
    writer.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT),
               "curl network policy");
  }
  writer.set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs, "curl connect timeout");
  writer.set(CURLOPT_TIMEOUT_MS, kTransferTimeoutMs, "curl timeout");
  writer.set(CURLOPT_USERAGENT, kUserAgent.data(), "curl user agent");
  // The machine's network function also sets the resolver: the DNS-over-HTTPS provider with its
  // pinned addresses when one is on, else the machine's own, which never asks the host's.
  if (!writer.failure()) {
    std::optional<platform::network::DohService> doh;
    if (settings.doh_provider) doh = download::worker::doh_service(settings.doh_provider->view());
    if (auto routed = platform::network::apply_machine_network(handle, doh ? &*doh : nullptr);
        !routed) {
      writer.fail("curl network policy: " + routed.error().message);
    }
  }
  return writer.failure();
}

// libcurl's own text for a body past CURLOPT_MAXFILESIZE, so that a reply that announces its
// length and one that does not fail alike.
constexpr std::string_view kBodyTooLarge = "Maximum file size exceeded";

AttemptResult failed_transfer(int code, std::string_view error_buffer) {
  AttemptResult result;
  result.curl_code = code;
  result.error_buffer = std::string(error_buffer);
  result.curl_error = describe_curl_error(code, error_buffer);
  return result;
}

// libcurl's own words for a name that did not resolve, which its DNS-over-HTTPS resolver leaves
// out of the error buffer; the host is the request's (no redirect was followed without an
// address). Empty when the URL names no host.
std::string unresolved_host_text(const std::string& url) {
  const std::string host = download::worker::url_host(url);
  return host.empty() ? std::string() : "Could not resolve host: " + host;
}

// A provider the machine has no route to fails as a name that did not resolve, before any
// socket: libcurl's resolver requests would connect to its bootstrap addresses without passing
// the machine's socket check. The text names the host that did not resolve first, so the run's
// last error names it and not only the provider.
AttemptResult unreachable_provider(const std::string& url,
                                   const download::worker::RoutedProvider& provider) {
  std::string text = unresolved_host_text(url);
  if (!text.empty()) text += "; ";
  text += fmt::format("{} is not reachable from this machine", provider.host);
  return failed_transfer(CURLE_COULDNT_RESOLVE_HOST, text);
}

// A failed transfer; a name that the provider did not resolve gets the host's name and the
// provider's, which libcurl does not give.
AttemptResult failed_perform(CURLcode code, const Attempt& attempt,
                             const AttemptSettings& settings) {
  if (code != CURLE_COULDNT_RESOLVE_HOST || attempt.error_buffer[0] != '\0') {
    return failed_transfer(code, attempt.error_buffer);
  }
  std::string text = unresolved_host_text(settings.url);
  if (!text.empty() && settings.doh_provider) text += " through " + settings.doh_provider->host;
  return failed_transfer(code, text);
}

}  // namespace

std::string describe_curl_error(int code, std::string_view error_buffer) {
  return download::error::curl_error(code, error_buffer).message;
}

common::Expected<AttemptResult, std::string> CurlTransport::perform(
    const AttemptSettings& settings) {
  if (settings.doh_provider && !settings.doh_provider->reachable) {
    return unreachable_provider(settings.url, *settings.doh_provider);
  }
  if (auto initialized = download::curl_build::initialize(); !initialized) {
    return common::unexpected("curl url: " + initialized.error().message);
  }
  Attempt attempt;
  if (!attempt.easy) return common::unexpected(std::string("curl url: curl_easy_init failed"));
  if (auto failure = configure(attempt, settings)) return common::unexpected(std::move(*failure));

  const CURLcode performed = curl_easy_perform(attempt.easy.get());
  if (attempt.body.too_large) return failed_transfer(CURLE_FILESIZE_EXCEEDED, kBodyTooLarge);
  if (performed != CURLE_OK) return failed_perform(performed, attempt, settings);
  long status = 0;
  if (const CURLcode read = curl_easy_getinfo(attempt.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      read != CURLE_OK) {
    return common::unexpected("curl response code: " +
                              describe_curl_error(read, attempt.error_buffer));
  }
  AttemptResult result;
  result.status = status;
  result.body = std::move(attempt.body.bytes);
  return result;
}

}  // namespace lumivane_lib::ai_tools::config
