/*
 * Creates libcurl easy handles wrapped in Transfer and configures them for one download. The
 * Transfer owns four things: the handle, the TransferHandler that receives headers and body,
 * libcurl's error buffer and the optional header list. create points libcurl's header and body
 * callbacks at that handler through noexcept trampolines. configure_transfer applies options in a
 * fixed order: URL and redirects, protocol limits, TLS, timeouts and buffers, an If-Range header,
 * and finally the machine's network settings. It stops at the first refused option and reports it
 * with the error buffer's text. State lives on the heap, so the addresses handed to libcurl
 * survive moves of Transfer.
 */
#include "download/network/network.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <utility>

#include "download/error/error_mapping.h"
#include "download/log.h"
#include "download/manager/messages.h"
#include "download/worker/doh_routes.h"
#include "platform/network.h"

namespace lumivane_lib::download::network {

namespace {

// Frees the easy handle when the Transfer's state is destroyed.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListHandle = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl calls these from inside curl_multi_perform: nothing may escape into C.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  // Returning 0, a count other than the one libcurl passed, makes libcurl abort the transfer, so
  // an exception ends the download instead of unwinding through C code.
  try {
    return header_callback({data, size * count}, *static_cast<TransferHandler*>(user));
  } catch (...) {
    return 0;
  }
}

// As for headers, a 0 return makes libcurl stop the transfer with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  try {
    return body_callback({data, size * count}, *static_cast<TransferHandler*>(user));
  } catch (...) {
    return 0;
  }
}

// Progress calls are on so that libcurl keeps its transfer statistics; this keeps its own
// progress meter off standard error.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept { return 0; }

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

}  // namespace

// Kept behind a unique_ptr so that the handler and error buffer addresses given to libcurl in
// create stay fixed when the Transfer is moved.
struct Transfer::State {
  std::unique_ptr<CURL, EasyDeleter> easy;
  TransferHandler handler;
  // Zero-filled, so error_text reads an empty string until libcurl writes a message.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Owns the If-Range header list for as long as the handle may use it, since libcurl keeps the
  // list pointer instead of copying it.
  ListHandle headers;
};

Transfer::Transfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Transfer::Transfer(Transfer&&) noexcept = default;
Transfer& Transfer::operator=(Transfer&&) noexcept = default;
Transfer::~Transfer() = default;

CURL* Transfer::handle() const { return state_->easy.get(); }
TransferHandler& Transfer::handler() { return state_->handler; }
const TransferHandler& Transfer::handler() const { return state_->handler; }
std::string_view Transfer::error_text() const { return state_->error_buffer; }

// body_capacity bounds how much body the handler buffers before it pauses the transfer.
DownloadResult<Transfer> Transfer::create(uint64_t body_capacity) {
  auto state = std::make_unique<State>();
  state->easy.reset(curl_easy_init());
  if (!state->easy) {
    return fail(
        DownloadError::make(ErrorCode::CurlInitFailed, "could not create a libcurl easy handle"));
  }
  // The handler is in place before its address is registered below.
  state->handler = TransferHandler::with_capacity(body_capacity);
  CURL* easy = state->easy.get();
  // Setting callbacks and pointers on a fresh handle cannot fail.
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state->handler);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state->handler);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
  return Transfer(std::move(state));
}

namespace {

// Applies one option after another and keeps the first refusal.
class OptionWriter {
 public:
  // Holds a reference, so the writer must not outlive the transfer.
  explicit OptionWriter(Transfer& transfer) : transfer_(transfer) {}

  template <class Value>
  void set(CURLoption option, Value value) {
    // After the first refusal every later call is skipped, so error() describes that first refused
    // option.
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(transfer_.handle(), option, value);
  }
  void set_text(CURLoption option, std::string_view text) {
    if (result_ != CURLE_OK) return;
    // A NUL inside the text cannot reach libcurl intact.
    if (text.find('\0') != std::string_view::npos) {
      result_ = static_cast<CURLcode>(75);
      return;
    }
    // The copy supplies a NUL-terminated string; libcurl copies string options, so the temporary
    // may go away after the call.
    const std::string owned(text);
    result_ = curl_easy_setopt(transfer_.handle(), option, owned.c_str());
  }
  bool failed() const { return result_ != CURLE_OK; }
  // Combines the refused code with whatever libcurl left in the error buffer.
  DownloadError error() const { return error::curl_error(result_, transfer_.error_text()); }

 private:
  Transfer& transfer_;
  CURLcode result_ = CURLE_OK;
};

void log_configuration(const DownloadConfig& config, const TransferOptions& options) {
  auto& logger = log::logger(log::kNetworkTarget);
  // Skips formatting entirely when debug output is off.
  if (!logger.should_log(spdlog::level::debug)) return;
  logger.debug(
      "download curl_configured connect_timeout_s={} first_byte_timeout_s={} ssl_revocation={}",
      config.connect_timeout.count(), config.first_byte_timeout.count(),
      options.revocation_best_effort ? "best_effort" : "strict");
}

// Set directly rather than through OptionWriter, so both options are always attempted and both
// codes are reported on failure. A URL starting with https may only redirect to https, while an
// http URL may redirect to either scheme.
DownloadResult<void> restrict_protocols(Transfer& transfer, std::string_view url) {
  const CURLcode initial = curl_easy_setopt(transfer.handle(), CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode redirects = curl_easy_setopt(transfer.handle(), CURLOPT_REDIR_PROTOCOLS_STR,
                                              starts_with_https(url) ? "https" : "http,https");
  if (initial == CURLE_OK && redirects == CURLE_OK) return {};
  return fail(
      DownloadError::make(ErrorCode::CurlInitFailed,
                          fmt::format(fmt::runtime(messages::kProtocolRestriction),
                                      static_cast<int>(initial), static_cast<int>(redirects))));
}

}  // namespace

DownloadResult<void> configure_transfer(Transfer& transfer, const DownloadConfig& config,
                                        const TransferOptions& options) {
  // The options are logged before they are applied, so the line appears even when configuration
  // fails.
  log_configuration(config, options);
  OptionWriter writer(transfer);
  writer.set_text(CURLOPT_URL, options.url);
  writer.set(CURLOPT_HTTPGET, 1L);
  writer.set_text(CURLOPT_USERAGENT, kUserAgent);
  if (options.fresh_connect) writer.set(CURLOPT_FRESH_CONNECT, 1L);
  writer.set(CURLOPT_FOLLOWLOCATION, 1L);
  writer.set(CURLOPT_MAXREDIRS, static_cast<long>(config.max_redirects));
  // Stops here so the protocol limits are never applied to a handle whose URL or redirect options
  // were refused.
  if (writer.failed()) return fail(writer.error());
  if (auto restricted = restrict_protocols(transfer, options.url); !restricted) return restricted;
  // Asks the server for the content without compression, so body bytes are the resource's own
  // bytes.
  writer.set_text(CURLOPT_ACCEPT_ENCODING, "identity");
  // Verifies the peer certificate and checks that it matches the host name.
  writer.set(CURLOPT_SSL_VERIFYPEER, 1L);
  writer.set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Without this flag libcurl's default strict revocation handling stays in force.
  if (options.revocation_best_effort) {
    writer.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  writer.set_text(CURLOPT_PROXY, "");
  const auto connect_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(config.connect_timeout);
  // Milliseconds are used unless they exceed INT_MAX; e.g. 3,000,000 s is 3,000,000,000 ms, above
  // INT_MAX, so the timeout is set as 3,000,000 whole seconds instead.
  if (connect_ms.count() <= INT_MAX) {
    writer.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms.count()));
  } else {
    writer.set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connect_timeout.count()));
  }
  // libcurl aborts the transfer when it stays below low_speed_limit bytes per second for
  // low_speed_time seconds.
  writer.set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(config.low_speed_limit));
  writer.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.low_speed_time.count()));
  writer.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  writer.set(CURLOPT_NOPROGRESS, 0L);
  if (options.ipv4_only) writer.set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  if (writer.failed()) return fail(writer.error());
  // If-Range makes a range request conditional: the server sends the range only while the
  // validator still matches, else the whole resource.
  if (options.validator) {
    const std::string line = "If-Range: " + *options.validator;
    // Rejected in the same way as set_text rejects text containing a NUL.
    if (line.find('\0') != std::string::npos)
      return fail(error::curl_error(75, transfer.error_text()));
    ListHandle headers(curl_slist_append(nullptr, line.c_str()));
    // curl_slist_append returns null when it cannot allocate.
    if (!headers) return fail(error::curl_error(CURLE_OUT_OF_MEMORY, transfer.error_text()));
    writer.set(CURLOPT_HTTPHEADER, headers.get());
    // Moved into the state only after it was handed to libcurl, so the list lives as long as the
    // handle.
    transfer.state_->headers = std::move(headers);
  }
  if (writer.failed()) return fail(writer.error());
  // The resolver is the machine's network function's too: the provider with its pinned addresses
  // when the task resolves through DNS-over-HTTPS, else the machine's own.
  std::optional<platform::network::DohService> doh;
  // doh stays in scope for the call below, which gets a null pointer when the task has no
  // provider.
  if (options.doh_provider) doh = worker::doh_service(*options.doh_provider);
  if (auto routed =
          platform::network::apply_machine_network(transfer.handle(), doh ? &*doh : nullptr);
      !routed) {
    return fail(DownloadError::make(
        ErrorCode::CurlInitFailed,
        fmt::format("could not apply the machine's network settings: {}", routed.error().message)));
  }
  return {};
}

}  // namespace lumivane_lib::download::network
