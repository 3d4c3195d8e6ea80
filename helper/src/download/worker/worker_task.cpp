/*
 * Finds the lower-cased host of a download task with libcurl's URL parser, preferring the URL the
 * probe finished at over the one requested.
 */
#include "download/worker/worker_task.h"

#include <curl/curl.h>

#include <memory>

#include "platform/paths.h"

namespace lumivane_lib::download::worker {

std::string url_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* host = nullptr;
  // An empty result marks any failure, whether the handle, the parse or a missing host; host()
  // then falls back to the requested URL.
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
  std::string text = platform::path::ascii_lower(host);
  curl_free(host);
  return text;
}

std::string DownloadTask::host() const {
  if (probe.final_url) {
    std::string host = url_host(*probe.final_url);
    if (!host.empty()) return host;
  }
  return url_host(url);
}

}  // namespace lumivane_lib::download::worker
