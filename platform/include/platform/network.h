// The one function every libcurl handle of the programs passes through: it adds the machine's
// routes, trusted certificates and name resolver. Product code keeps its real URLs and never turns
// verification off; this adds certificates to verification and never replaces or disables it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

typedef void CURL;

namespace platform {
class Machine;
}

namespace platform::network {

// A DNS-over-HTTPS service that a handle asks for names in place of the machine's own resolver.
// Its host is pinned to `addresses`, so reaching the service asks no name of anyone.
struct DohService {
  std::string url;   // "https://dns.example/dns-query"
  std::string host;  // the URL's host
  uint16_t port = 443;
  std::vector<std::string> addresses;  // numeric; IPv6 in brackets
};

// Sets CURLOPT_CONNECT_TO from machine.json "connect_to" and adds the machine's trusted
// certificates (machine.json "trusted_certificates": PEM files, each may hold several) to the
// handle's verification store through CURLOPT_SSL_CTX_FUNCTION and CURLOPT_SSL_CTX_DATA, on top of
// the store libcurl loads (the host's, or the handle's own CAINFO). Call it after the handle's
// other options; it owns these three. What the options point at belongs to the layer and lives
// for the rest of the process (one copy per distinct machine setting), so the handle needs no
// release call and may be reset or cleaned up at any time. A missing certificate file is 2, a file
// without a PEM certificate 13; on failure the handle is left as it was.
//
// It also owns CURLOPT_OPENSOCKETFUNCTION and CURLOPT_OPENSOCKETDATA: the machine has no network
// beyond loopback and its routes, so a connection to any other address fails as unreachable
// (CURLE_COULDNT_CONNECT) before a packet leaves, and the refusal goes to the debug output.
//
// And it owns name resolution (CURLOPT_RESOLVER_START_FUNCTION and its data, CURLOPT_RESOLVE,
// CURLOPT_DOH_URL with its two verification options, CURLOPT_PROXY, which it empties, and
// CURLOPT_NOPROXY, which it sets to "*": the machine has no proxy, and the handle's transfers
// read no proxy variable of the environment). Without `doh` every name of the handle, redirects
// included, goes through `resolve_name` (network_routes.h): a name it does not resolve fails as
// unresolved (CURLE_COULDNT_RESOLVE_HOST) and the host's resolver is never asked. With `doh` the
// handle asks that service, which must be one the machine reaches (else 53, and the handle is
// left as it was) and which is pinned to those of its addresses the machine reaches. libcurl
// makes the service's requests on handles of its own that take their proxy from the process
// environment only, so with `doh` this also removes every proxy variable ("<scheme>_proxy",
// "all_proxy", "no_proxy", any case) from the process environment: the machine has no proxy.
// The resolver's callback reads the handle's own URL, so a handle copied by curl_easy_duphandle,
// like one reset by curl_easy_reset, goes through this function again before its next transfer.
Status apply_machine_network(CURL* handle, const DohService* doh = nullptr);

// Whether a connection to this numeric address (IPv4 or IPv6, brackets allowed) may leave the
// machine: a loopback address, or the numeric target of one of its routes. A name, or no
// machine, is false. For code that places connections libcurl makes without the handle's socket
// callback, such as pinned resolver addresses.
bool machine_reaches(std::string_view address);
bool machine_reaches(std::string_view address, const Machine& machine);

}  // namespace platform::network
