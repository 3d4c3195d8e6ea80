// The HTTP report of a program that links libcurl's code (the tests and tools): no module to open.
#include "kntscriptengine/http_report.h"

namespace kntsetup::script {

int PostHttpReport(const std::string& url, const std::string& body) {
  return SendHttpReport(url, body);
}

}  // namespace kntsetup::script
