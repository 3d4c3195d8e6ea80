// The request side shared by the plain-socket HTTP test servers (loopback_http, fault_http_server).
#pragma once

#include "support/tls_server.h"

namespace knt::test {

// Socket time-outs, so that a client that stops reading or writing cannot hold a test forever.
void set_socket_timeouts(int fd);

// Reads one request head (at most 64 KiB) into `request`; false when the client went away or sent
// something that is not HTTP.
bool read_plain_http_request(int fd, HttpRequest& request);

}  // namespace knt::test
