// The scripts' HTTP report over libcurl.
#include <cstdint>
#include <string>

#include "kntscriptengine/http_report.h"
#include "rjbase/chttpclient.h"

namespace kntsetup::script {
namespace {

// Connect within 13 s, all done within 15 s.
constexpr int32_t kPostConnectTimeout = 13;
constexpr int32_t kPostTimeout = 15;

}  // namespace

int SendHttpReport(const std::string& url, const std::string& body) {
  rjbase::CHttpClient client(false, kPostConnectTimeout, kPostTimeout);
  std::string response;  // not looked at
  return client.Post(url, body, &response);
}

}  // namespace kntsetup::script
