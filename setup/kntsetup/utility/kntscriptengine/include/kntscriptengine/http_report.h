// The install scripts' HTTP report (HttpPost). The script host calls PostHttpReport; who links the
// host defines it: kntscriptengine_http sends it over libcurl linked into the program (the tests
// and tools), KNTInstaller opens the module that holds that code only when a script posts, so
// that an install that posts nothing maps neither libcurl nor the libraries it pulls in.
#pragma once

#include <string>

namespace kntsetup::script {

// POSTs `body` as JSON to `url`, connecting within 13 s and done within 15 s. libcurl's result
// code: 0 when the transfer completed, whatever the HTTP status; -1 when no transfer could be
// made at all (the code that makes it could not be loaded).
int PostHttpReport(const std::string& url, const std::string& body);

// The transfer itself, over libcurl (kntscriptengine_http_client): what PostHttpReport runs in
// the end.
int SendHttpReport(const std::string& url, const std::string& body);

}  // namespace kntsetup::script
