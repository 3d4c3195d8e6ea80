// The one function every libcurl handle of the programs passes through: it adds the machine's
// routes and trusted certificates. Product code keeps its real URLs and never turns verification
// off; this adds certificates to verification and never replaces or disables it.
#pragma once

#include "platform/result.h"

typedef void CURL;

namespace platform {
class Machine;
}

namespace platform::network {

// Sets CURLOPT_CONNECT_TO from machine.json "connect_to" and adds the machine's trusted
// certificates (machine.json "trusted_certificates": PEM files, each may hold several) to the
// handle's verification store through CURLOPT_SSL_CTX_FUNCTION and CURLOPT_SSL_CTX_DATA, on top of
// the store libcurl loads (the host's, or the handle's own CAINFO). Call it after the handle's
// other options; it owns these three. What the options point at belongs to the layer and lives
// for the rest of the process (one copy per distinct machine setting), so the handle needs no
// release call and may be reset or cleaned up at any time. A missing certificate file is 2, a file
// without a PEM certificate 13; on failure the handle is left as it was.
Status apply_machine_network(CURL* handle);
// The same for a given machine instead of the current one.
Status apply_machine_network(CURL* handle, const Machine& machine);

}  // namespace platform::network
