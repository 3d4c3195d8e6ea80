// The module that holds the scripts' HTTP report over libcurl (kntinstaller_http.so), which
// KNTInstaller carries as resource #10 #254 and opens when a script first posts, so that an install
// that posts nothing maps neither libcurl nor the twenty-odd libraries it pulls in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kntsetup::installer {

inline constexpr uint32_t kHttpModuleResourceId = 254;
inline constexpr char kHttpModuleName[] = "kntinstaller_http.so";
inline constexpr char kHttpModuleEntry[] = "KntSendHttpReport";
// The entry: SendHttpReport (kntscriptengine/http_report.h) on texts given by address and size.
using HttpModuleEntry = int (*)(const char* url, size_t url_size, const char* body,
                                size_t body_size);

}  // namespace kntsetup::installer
