// libcurl's process-wide set-up and the check that the linked build suits the download engine:
// asynchronous name resolution without c-ares, and the TLS backend this system is built for
// (OpenSSL on Debian).
#pragma once

#include "download/error/error.h"

namespace lumivane_lib::download::curl_build {

// Initialises libcurl's global state once per process, then checks the build;
// "4001 CURL_INIT_FAILED" when it does not suit.
DownloadResult<void> initialize();

// The TLS backend text (libcurl's ssl_version) is acceptable.
bool accepts_tls_backend(std::string_view ssl_version);

}  // namespace lumivane_lib::download::curl_build
