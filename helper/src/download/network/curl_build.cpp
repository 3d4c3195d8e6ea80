#include "download/network/curl_build.h"

#include <curl/curl.h>

#include <mutex>

#include "download/log.h"
#include "download/manager/messages.h"
#include "platform/paths.h"

namespace lumivane_lib::download::curl_build {

namespace {

// The TLS backend the engine is built and tested with on this system. Certificate revocation is
// not checked by libcurl with OpenSSL; the engine still keeps the strict and best-effort modes
// and their log lines.
constexpr std::string_view kTlsBackend = "openssl";
constexpr std::string_view kNeedsTlsBackend =
    "the download module requires the OpenSSL TLS backend";

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

DownloadError init_failed(std::string_view message) {
  return DownloadError::make(ErrorCode::CurlInitFailed, std::string(message), false);
}

}  // namespace

bool accepts_tls_backend(std::string_view ssl_version) {
  return platform::path::ascii_lower(ssl_version).find(kTlsBackend) != std::string::npos;
}

DownloadResult<void> initialize() {
  if (CURLcode rc = global_init(); rc != CURLE_OK) {
    return fail(init_failed(curl_easy_strerror(rc)));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_ASYNCHDNS)) {
    return fail(init_failed(messages::kNoAsyncDns));
  }
  if (info->age >= CURLVERSION_SECOND && info->ares) return fail(init_failed(messages::kCAres));
  if (!info->ssl_version || !accepts_tls_backend(info->ssl_version)) {
    return fail(init_failed(kNeedsTlsBackend));
  }
  auto& logger = log::logger("lumivane_lib::download::manager");
  if (logger.should_log(spdlog::level::debug)) {
    logger.debug("download curl_initialized version={} vendored={} async_dns={} c_ares=false",
                 info->version, true, true);
  }
  return {};
}

}  // namespace lumivane_lib::download::curl_build
