// Recognising a TLS certificate-revocation check that could not be performed, from the text
// that the TLS library left (Schannel names the HRESULT in hexadecimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane_lib::download::network {

inline constexpr uint32_t kCryptENoRevocationCheck = 0x80092012;
inline constexpr uint32_t kCryptERevocationOffline = 0x80092013;

// 0x80092012 when the text names it (in any letter case), else 0x80092013 when it names that,
// else nothing.
std::optional<uint32_t> is_revocation_unavailable(std::string_view text);

// "CRYPT_E_NO_REVOCATION_CHECK" or "CRYPT_E_REVOCATION_OFFLINE"; empty for other values.
std::string_view revocation_error_name(uint32_t hresult);

}  // namespace lumivane_lib::download::network
