// The installer's small HTTP client: POST a JSON body to a URL and collect the response body, up
// to a small cap.
// Certificates and host names are verified (with the machine's trusted certificates added), the
// transfer uses IPv4, and a host name that does not resolve is tried once more with a fixed list
// of public resolvers (where libcurl can use one).
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace rjbase {

class CHttpClient {
 public:
  // Time-outs in seconds; `debug` sends libcurl's transfer details to the installer log.
  CHttpClient(bool debug, int32_t connect_timeout, int32_t timeout)
      : debug_(debug), connect_timeout_(connect_timeout), timeout_(timeout) {}

  // Sends `body` unchanged with the JSON headers and appends the response body to `response`.
  // Returns libcurl's result code: 0 when the transfer completed, whatever the HTTP status;
  // CURLE_WRITE_ERROR when the response would pass kMaxResponseBytes.
  int Post(const std::string& url, const std::string& body, std::string* response);

  // Whether a failed name resolution has switched this client to the fixed resolvers.
  bool UsesDnsFallback() const { return dns_fallback_; }

  // The most a response string grows to: a reply that would pass it ends the transfer with
  // CURLE_WRITE_ERROR, and what was kept stays within it.
  static constexpr size_t kMaxResponseBytes = 1024 * 1024;

  // libcurl's write callback: appends size * count bytes; 0 (stop) without a response string or
  // when the string would pass kMaxResponseBytes.
  static size_t OnWrite(char* data, size_t size, size_t count, void* response);
  // libcurl's debug callback: one installer-log line for each text, header and data piece.
  static int OnDebug(CURL* handle, curl_infotype kind, char* data, size_t size, void* user);

 private:
  int Perform(CURL* handle);

  bool debug_ = false;
  bool dns_fallback_ = false;
  int32_t connect_timeout_ = 0;
  int32_t timeout_ = 0;
};

}  // namespace rjbase
