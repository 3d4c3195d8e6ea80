// One attempt of the configuration request: a fresh libcurl easy handle, its options in their
// fixed order, the transfer, the status and the body. The fetch loop talks to it through an
// interface so that its retry schedule is tested without a network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/expected.h"
#include "download/worker/doh_routes.h"

namespace lumivane_lib::ai_tools::config {

inline constexpr std::string_view kUserAgent = "Corvanta-AiToolInstaller/1.0";
inline constexpr long kConnectTimeoutMs = 30000;
inline constexpr long kTransferTimeoutMs = 60000;
inline constexpr long kMaxRedirects = 5;
// A reply body past this many bytes fails the transfer ("[63] Maximum file size exceeded"): a
// real reply is a few kilobytes, and the reply is held and parsed in memory.
inline constexpr size_t kMaxReplyBytes = 16 * 1024 * 1024;

struct AttemptSettings {
  std::string url;
  bool fresh_connect = false;
  bool revocation_best_effort = false;
  // Resolve through this provider instead of the system resolver. A provider the machine does
  // not reach fails the attempt as an unresolved name without a transfer.
  std::optional<download::worker::RoutedProvider> doh_provider;
};

struct AttemptResult {
  int curl_code = 0;         // 0: the transfer completed
  std::string curl_error;    // "[n] description (error buffer)" when curl_code is not 0
  std::string error_buffer;  // what libcurl left in the error buffer
  long status = 0;
  std::string body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The attempt's result, or the text that ends the run ("curl url: ...", "curl response
  // code: ...").
  virtual common::Expected<AttemptResult, std::string> perform(const AttemptSettings& settings) = 0;
};

// The production transport: libcurl with the machine's routes and trusted certificates.
class CurlTransport final : public Transport {
 public:
  common::Expected<AttemptResult, std::string> perform(const AttemptSettings& settings) override;
};

// "[n] description" and, when the error buffer holds text, " (text)".
std::string describe_curl_error(int code, std::string_view error_buffer);

}  // namespace lumivane_lib::ai_tools::config
