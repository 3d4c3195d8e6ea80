#include "platform/network.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/posix/network_addresses.h"
#include "platform/debug_output.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/network_routes.h"
#include "platform/paths.h"

namespace platform::network {
namespace {

namespace fs = std::filesystem;

// What a handle points at for its whole life: the CONNECT_TO lists and the parsed certificates.
// libcurl keeps a list by pointer and hands the certificates to a callback, so both must outlive
// every handle. One profile exists per distinct set of routes and certificate bytes and is never
// freed: a handle, even one still transferring on a thread that was left running at exit, never
// points at freed memory, and no caller has anything to release. A run makes one or two.
struct Profile {
  curl_slist* connect_to = nullptr;  // as the machine writes it: for a DNS-over-HTTPS service
  curl_slist* checked_connect_to = nullptr;  // for the machine's resolver, see checked_connect_to
  std::vector<X509*> certificates;
  // The numeric targets of the machine's routes (16 bytes each, IPv4 as IPv4-mapped IPv6).
  std::vector<Address> route_targets;
};

using ProfileKey = std::pair<std::vector<std::string>, std::string>;

// The machine's targets of "connect_to" entries that are numeric addresses; a target that is a
// name is reached only through what it resolves to, which the check sees on its own.
std::vector<Address> route_targets(const MachineSettings& settings) {
  std::vector<Address> targets;
  for (const std::string& route : settings.connect_to) {
    if (auto target = route_target(route)) {
      if (auto address = parse_address(*target)) targets.push_back(*address);
    }
  }
  return targets;
}

bool reachable(const Address& address, const std::vector<Address>& targets) {
  return is_loopback(address) ||
         std::find(targets.begin(), targets.end(), address) != targets.end();
}

// libcurl asks this for every socket of a handle: a connection to an address that is neither
// loopback nor a route's target fails here, as on a machine without a network, before any packet
// is sent (libcurl reports CURLE_COULDNT_CONNECT). It must not throw.
curl_socket_t open_machine_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  const auto* profile = static_cast<const Profile*>(user);
  const auto target = profile ? address_of(&address->addr) : std::nullopt;
  if (!target || !reachable(*target, profile->route_targets)) {
    try {
      dialogs::debug_output(fmt::format("network: {} is not reachable from this machine",
                                        target ? address_text(*target) : std::string("?")));
    } catch (...) {
    }
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Result<std::string> read_certificate_file(const Machine& machine, const std::string& name) {
  fs::path file = name;
  if (file.is_relative()) file = machine.root() / file;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return make_error(win32::kFileNotFound,
                      fmt::format("cannot read the trusted certificate file {}", file.string()));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every certificate in a PEM text (a file may hold a bundle). None at all is an Error.
Result<std::vector<X509*>> parse_certificates(const std::string& pem, const std::string& name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::vector<X509*> certificates;
  while (bio) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!certificate) break;
    certificates.push_back(certificate);
  }
  ERR_clear_error();  // the read that ends the loop leaves "no start line" behind
  if (certificates.empty()) {
    return make_error(
        win32::kInvalidData,
        fmt::format("the trusted certificate file {} holds no PEM certificate", name));
  }
  return certificates;
}

// The routes as one libcurl list, as written or `checked` (checked_connect_to); null when memory
// ran out.
curl_slist* route_list(const std::vector<std::string>& routes, bool checked) {
  curl_slist* list = nullptr;
  for (const std::string& route : routes) {
    const std::string entry = checked ? checked_connect_to(route) : route;
    curl_slist* grown = curl_slist_append(list, entry.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

Result<const Profile*> profile_for(const Machine& machine) {
  const MachineSettings& settings = machine.settings();
  std::string all_pem;
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : settings.trusted_certificates) {
    auto pem = read_certificate_file(machine, name);
    if (!pem) return pem.error();
    all_pem += *pem;
    all_pem += '\n';
    files.emplace_back(name, std::move(*pem));
  }

  static std::mutex mutex;
  static auto* profiles = new std::map<ProfileKey, Profile>;  // never freed, see Profile
  std::lock_guard lock(mutex);
  ProfileKey key{settings.connect_to, all_pem};
  if (auto it = profiles->find(key); it != profiles->end()) return &it->second;

  Profile profile;
  profile.route_targets = route_targets(settings);
  for (const auto& [name, pem] : files) {
    auto parsed = parse_certificates(pem, name);
    if (!parsed) {
      for (X509* certificate : profile.certificates) X509_free(certificate);
      return parsed.error();
    }
    profile.certificates.insert(profile.certificates.end(), parsed->begin(), parsed->end());
  }
  profile.connect_to = route_list(settings.connect_to, false);
  profile.checked_connect_to = route_list(settings.connect_to, true);
  if (!settings.connect_to.empty() && (!profile.connect_to || !profile.checked_connect_to)) {
    curl_slist_free_all(profile.connect_to);
    curl_slist_free_all(profile.checked_connect_to);
    for (X509* certificate : profile.certificates) X509_free(certificate);
    return make_error(win32::kNotEnoughMemory, "cannot build the machine's network routes");
  }
  return &profiles->emplace(std::move(key), profile).first->second;
}

// libcurl calls this with the handle's SSL_CTX after loading its own certificate store (the
// host's, or the handle's CAINFO), so the machine's certificates are added on top of it. It must
// not throw; it touches only OpenSSL's C interface.
CURLcode add_machine_certificates(CURL*, void* ssl_ctx, void* user) {
  const auto* profile = static_cast<const Profile*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || !profile) return CURLE_SSL_CERTPROBLEM;
  for (X509* certificate : profile->certificates) {
    // A certificate already in the store (a store that libcurl reuses) is accepted as success.
    if (X509_STORE_add_cert(store, certificate) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

Status set_option_failed(CURLcode code, const char* option) {
  return make_error(win32::kNotSupported,
                    fmt::format("libcurl refused {}: {}", option, curl_easy_strerror(code)));
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host and port a URL connects to (its scheme's port when it names none).
std::optional<std::pair<std::string, uint16_t>> host_and_port(const char* text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* host = nullptr;
  char* port = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    curl_free(host);
    return std::nullopt;
  }
  std::pair<std::string, uint16_t> out{host, static_cast<uint16_t>(std::atoi(port))};
  curl_free(host);
  curl_free(port);
  return out;
}

// libcurl asks this before it resolves a name that is not in its cache, for the URL a handle is
// about to connect to (the first one or a redirect's): the machine's resolver decides, and a name
// it does not know ends the resolve as failed (libcurl reports CURLE_COULDNT_RESOLVE_HOST) before
// libcurl could ask the host's resolver. A numeric address or a loopback name goes on to libcurl,
// which answers those itself. It must not throw.
int check_name(void*, void*, void* user) noexcept {
  try {
    char* url = nullptr;
    if (curl_easy_getinfo(static_cast<CURL*>(user), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
        !url) {
      return 1;
    }
    const auto target = host_and_port(url);
    if (target && resolve_name(target->first, target->second)) return 0;
    const auto route = target ? find_route(target->first, target->second) : std::nullopt;
    if (route && route->host != target->first) {
      dialogs::debug_output(fmt::format(
          "network: {} is routed to {}, which does not resolve on this machine", target->first,
          route->host));
    } else {
      dialogs::debug_output(fmt::format("network: {} does not resolve on this machine",
                                        target ? target->first : std::string(url)));
    }
  } catch (...) {
  }
  return 1;
}

// The pinned addresses of a DNS-over-HTTPS service that the machine reaches, as one
// CURLOPT_RESOLVE list, or 53 when it reaches none of them: libcurl's resolver requests connect
// without passing the socket callback, and would go on to the next pinned address when the first
// refuses, so an address outside the machine is never pinned. Like the profiles, one list per
// distinct entry lives for the rest of the process.
Result<curl_slist*> pinned_service(const DohService& doh, const Machine& machine) {
  std::string reached;
  for (const std::string& address : doh.addresses) {
    if (!machine_reaches(address, machine)) continue;
    if (!reached.empty()) reached += ',';
    reached += address;
  }
  if (reached.empty()) {
    return make_error(win32::kBadNetPath,
                      fmt::format("{} is not reachable from this machine", doh.host));
  }
  std::string entry = fmt::format("{}:{}:{}", doh.host, doh.port, reached);
  static std::mutex mutex;
  static auto* lists = new std::map<std::string, curl_slist*>;  // never freed, see Profile
  std::lock_guard lock(mutex);
  if (auto it = lists->find(entry); it != lists->end()) return it->second;
  curl_slist* list = curl_slist_append(nullptr, entry.c_str());
  if (!list) return make_error(win32::kNotEnoughMemory, "cannot pin the DNS-over-HTTPS service");
  return lists->emplace(std::move(entry), list).first->second;
}

// Whether libcurl reads this environment variable for a proxy: "<scheme>_proxy", "all_proxy" and
// "no_proxy", each in either case (Windows names match without case, so every spelling counts).
bool is_proxy_variable(std::string_view name) {
  return name.size() > 6 && path::ascii_lower(std::string(name)).ends_with("_proxy");
}

// libcurl's DNS-over-HTTPS requests are handles of its own: they take none of the handle's
// options that keep it inside the machine (the empty proxy, the resolver check, the socket
// check), and they take their proxy from the process environment. A host's https_proxy or
// ALL_PROXY would send the machine's name queries to that proxy, and a proxy given by name would
// be looked up with the host's resolver. The machine has no proxy, so a program that resolves
// through a service keeps none of these variables; removing them is the one setting those
// requests read. A normal environment holds none, so nothing changes there.
void drop_proxy_variables() {
  for (const auto& [name, value] : env::all()) {
    if (!is_proxy_variable(name)) continue;
    env::unset(name);
    dialogs::debug_output(
        fmt::format("network: the machine has no proxy; {} is removed from the environment", name));
  }
}

// Names through the DNS-over-HTTPS service when one is given (its pinned list), else through the
// machine's resolver; either way the handle has no proxy.
Status set_name_resolution(CURL* handle, const DohService* doh, curl_slist* pinned) {
  CURLcode code = curl_easy_setopt(handle, CURLOPT_PROXY, "");
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_PROXY");
  // Without a no-proxy list of its own, libcurl reads no_proxy from the environment for every
  // transfer, which another thread may change meanwhile; "*" says what the empty proxy says.
  code = curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_NOPROXY");
  code = curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned);
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_RESOLVE");
  code = curl_easy_setopt(handle, CURLOPT_DOH_URL, doh ? doh->url.c_str() : nullptr);
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_DOH_URL");
  curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_DOH_SSL_VERIFYHOST, 2L);
  // With a service every name goes to it, and its requests reach it at the pinned addresses
  // without a proxy (see drop_proxy_variables), so libcurl asks the host's resolver for none.
  code = curl_easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION,
                          doh ? nullptr : &check_name);
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_RESOLVER_START_FUNCTION");
  curl_easy_setopt(handle, CURLOPT_RESOLVER_START_DATA, doh ? nullptr : handle);
  return {};
}

}  // namespace

Status apply_machine_network(CURL* handle, const DohService* doh) {
  if (!handle) return make_error(win32::kInvalidParameter, "no libcurl handle");
  auto machine = Machine::current();
  if (!machine) return machine.error();
  auto profile = profile_for(**machine);
  if (!profile) return profile.error();
  curl_slist* pinned = nullptr;
  if (doh) {
    auto list = pinned_service(*doh, **machine);
    if (!list) return list.error();
    pinned = *list;
  }

  // The certificate options go first: they are the ones a libcurl without OpenSSL refuses, and a
  // refusal must leave the handle as it was; so must a service the machine cannot reach.
  const Profile* p = *profile;
  CURLcode code = CURLE_OK;
  if (p->certificates.empty()) {
    code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION,
                            static_cast<curl_ssl_ctx_callback>(nullptr));
  } else {
    code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_machine_certificates);
  }
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_SSL_CTX_FUNCTION");
  if (auto resolving = set_name_resolution(handle, doh, pinned); !resolving) return resolving;
  if (doh) drop_proxy_variables();
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA,
                   p->certificates.empty() ? nullptr : const_cast<Profile*>(p));
  code = curl_easy_setopt(handle, CURLOPT_CONNECT_TO,
                          doh ? p->connect_to : p->checked_connect_to);
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_CONNECT_TO");
  code = curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_machine_socket);
  if (code != CURLE_OK) return set_option_failed(code, "CURLOPT_OPENSOCKETFUNCTION");
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, const_cast<Profile*>(p));
  return {};
}

bool machine_reaches(std::string_view address, const Machine& machine) {
  const auto parsed = parse_address(address);
  return parsed && reachable(*parsed, route_targets(machine.settings()));
}

bool machine_reaches(std::string_view address) {
  auto machine = Machine::current();
  return machine && machine_reaches(address, **machine);
}

}  // namespace platform::network
