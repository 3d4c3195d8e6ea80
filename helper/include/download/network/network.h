// One libcurl easy transfer of the download engine (a probe or a segment): the handle with its
// callbacks and handler state, and the option list every such transfer is configured with.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/worker/config.h"
#include "download/error/error.h"
#include "download/network/transfer_handler.h"

typedef void CURL;

namespace lumivane_lib::download::network {

inline constexpr std::string_view kUserAgent =
    "Corvanta/1.0 Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/130.0.0.0 Safari/537.36";

struct TransferOptions;

// An easy handle that owns its handler, its error buffer and the lists it was given; they live
// exactly as long as the handle. The handler's address never changes, also when the transfer
// is moved.
class Transfer {
 public:
  // A new handle wired to `header_callback` and `body_callback`, whose body buffer may hold
  // `body_capacity` bytes.
  static DownloadResult<Transfer> create(uint64_t body_capacity);

  Transfer(Transfer&&) noexcept;
  Transfer& operator=(Transfer&&) noexcept;
  ~Transfer();

  CURL* handle() const;
  TransferHandler& handler();
  const TransferHandler& handler() const;
  // The text libcurl left in the transfer's error buffer; empty when there is none.
  std::string_view error_text() const;

 private:
  struct State;
  explicit Transfer(std::unique_ptr<State> state);
  friend DownloadResult<void> configure_transfer(Transfer&, const DownloadConfig&,
                                                 const TransferOptions&);
  std::unique_ptr<State> state_;
};

// What differs between the transfers of one worker.
struct TransferOptions {
  std::string_view url = {};
  // Resolve names through this provider instead of the system resolver.
  std::optional<DohProvider> doh_provider = {};
  // An If-Range value: a segment resumes only while the resource is unchanged.
  std::optional<std::string> validator = {};
  bool ipv4_only = false;
  bool fresh_connect = false;
  // "best_effort" revocation checking instead of "strict".
  bool revocation_best_effort = false;
};

// Sets the transfer's options in their fixed order, then the machine's routes and trusted
// certificates. Certificate and host-name verification are always on. A refused option is the
// libcurl mapping of its result; a refused protocol restriction is 4001.
DownloadResult<void> configure_transfer(Transfer& transfer, const DownloadConfig& config,
                                        const TransferOptions& options);

}  // namespace lumivane_lib::download::network
