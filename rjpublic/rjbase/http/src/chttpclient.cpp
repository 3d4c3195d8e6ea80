// CHttpClient: one easy handle per POST, verification on, the machine's routes and certificates
// added through the platform's network function. The debug lines name their own source line, so
// the lines of OnDebug below are kept where the installer's log readers expect them.
#include "rjbase/chttpclient.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "platform/network.h"
#include "rjbase/rjbaselog.h"

namespace rjbase {

int CHttpClient::OnDebug(CURL* handle, curl_infotype kind, char* data, size_t size, void* user) {
  // The data is not NUL-terminated; a failure to log never reaches libcurl.
  try {
    const std::string_view text(data, size);
    switch (kind) {
      case CURLINFO_TEXT:
        LogInfo("[chttpclient {}: {}] [TEXT] {}", "OnDebug",
                __LINE__, text);
        break;
      case CURLINFO_HEADER_IN:
        LogInfo("[chttpclient {}: {}] [HEADER_IN] {}", "OnDebug",
                __LINE__, text);
        break;
      case CURLINFO_HEADER_OUT:
        LogInfo("[chttpclient {}: {}] [HEADER_OUT] {}", "OnDebug",
                __LINE__, text);
        break;
      case CURLINFO_DATA_IN:
        LogInfo("[chttpclient {}: {}] [DATA_IN] {}", "OnDebug",
                __LINE__, text);
        break;
      case CURLINFO_DATA_OUT:
        LogInfo("[chttpclient {}: {}] [DATA_OUT] {}", "OnDebug",
                __LINE__, text);
        break;
      default:  // the TLS data kinds are not logged
        break;
    }
  } catch (...) {
  }
  return 0;
}

size_t CHttpClient::OnWrite(char* data, size_t size, size_t count, void* response) {
  if (!response) return 0;
  auto* text = static_cast<std::string*>(response);
  const size_t length = size * count;
  // A reply past the cap is not the small JSON answer a report gets: it stops with a write error
  // instead of holding whatever the host sends until the time-out.
  if (length > kMaxResponseBytes || text->size() > kMaxResponseBytes - length) return 0;
  try {
    text->append(data, length);
  } catch (...) {
    return 0;  // out of memory: libcurl stops with a write error
  }
  return length;
}

namespace {

// Five public IPv4 resolvers for the second attempt, in CURLOPT_DNS_SERVERS's format.
constexpr const char* kFallbackResolvers = "223.5.5.5,119.29.29.29,114.114.114.114,8.8.8.8,1.1.1.1";

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Asks for the fixed resolvers. Debian's libcurl has no resolver that takes a server list, so the
// option is refused there and the retry uses the system resolver again; the log says so.
void use_fallback_resolvers(CURL* handle) {
  const CURLcode rc = curl_easy_setopt(handle, CURLOPT_DNS_SERVERS, kFallbackResolvers);
  if (rc != CURLE_OK) {
    LogInfo("[chttpclient {}: {}] CURLOPT_DNS_SERVERS is not available ({}: {}); the retry uses "
            "the system resolver",
            "Post", __LINE__, static_cast<int>(rc), curl_easy_strerror(rc));
  }
}

}  // namespace

int CHttpClient::Post(const std::string& url, const std::string& body, std::string* response) {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const char* line : {"Accept: application/json", "Content-Type: application/json",
                           "charsets: utf-8"}) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (!grown) return CURLE_OUT_OF_MEMORY;
    (void)headers.release();
    headers.reset(grown);
  }
  if (debug_) {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CHttpClient::OnDebug);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // the debug function only runs when verbose
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Peer and host-name verification stay on (libcurl's defaults); the machine's trusted
  // certificates are added by the network function below.
  if (dns_fallback_) use_fallback_resolvers(h);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 7L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The size is given so that the body goes exactly as it is, NUL bytes included.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CHttpClient::OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, response);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_));
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (auto applied = platform::network::apply_machine_network(h); !applied) {
    LogInfo("[chttpclient {}: {}] {}", "Post", __LINE__, applied.error().message);
    return CURLE_FAILED_INIT;
  }
  return Perform(h);
}

int CHttpClient::Perform(CURL* handle) {
  CURLcode rc = curl_easy_perform(handle);
  if (rc == CURLE_COULDNT_RESOLVE_HOST && !dns_fallback_) {
    // Once per object: from now on every transfer asks for the fixed resolvers from the start.
    dns_fallback_ = true;
    use_fallback_resolvers(handle);
    rc = curl_easy_perform(handle);
  }
  return rc;
}

}  // namespace rjbase
