// The one function every libcurl handle of the programs passes through: it adds the machine's
// routes and trusted certificates. Product code keeps its real URLs and never turns verification
// off; this adds certificates to verification and never replaces or disables it.
#pragma once

#include "platform/result.h"

typedef void CURL;

namespace platform::network {

// Sets CURLOPT_CONNECT_TO from machine.json "connect_to" and adds the machine's trusted
// certificates to the handle's verification store (CURLOPT_SSL_CTX_FUNCTION), on top of the
// host's default store. Call it after the handle's other options; it owns both options.
Status apply_machine_network(CURL* handle);

}  // namespace platform::network
