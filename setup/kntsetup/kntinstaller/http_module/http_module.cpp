// The entry of the HTTP report's module (kntinstaller_http.so).
#include <string>

#include "http_module.h"
#include "kntscriptengine/http_report.h"

// Exported with C linkage and default visibility so the loader finds it by the name
// KntSendHttpReport; the sizes let the texts hold NUL bytes and need no terminator.
extern "C" __attribute__((visibility("default"))) int KntSendHttpReport(const char* url,
                                                                      size_t url_size,
                                                                      const char* body,
                                                                      size_t body_size) {
  return kntsetup::script::SendHttpReport(std::string(url, url_size), std::string(body, body_size));
}
