/*
 * Looks for the two revocation codes in error text, without regard to case, and maps each to its
 * constant. revocation_error_name turns either constant back into its symbolic name, and any other
 * value into an empty view.
 */
#include "download/network/revocation.h"

#include <string>

#include "platform/paths.h"

namespace lumivane_lib::download::network {

std::optional<uint32_t> is_revocation_unavailable(std::string_view text) {
  const std::string lower = platform::path::ascii_lower(text);
  if (lower.find("0x80092012") != std::string::npos) return kCryptENoRevocationCheck;
  if (lower.find("0x80092013") != std::string::npos) return kCryptERevocationOffline;
  return std::nullopt;
}

std::string_view revocation_error_name(uint32_t hresult) {
  switch (hresult) {
    case kCryptENoRevocationCheck: return "CRYPT_E_NO_REVOCATION_CHECK";
    case kCryptERevocationOffline: return "CRYPT_E_REVOCATION_OFFLINE";
    default: return {};
  }
}

}  // namespace lumivane_lib::download::network
