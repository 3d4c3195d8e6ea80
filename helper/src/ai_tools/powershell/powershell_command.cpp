/*
 * Prepares text for Windows PowerShell. encode_powershell_command puts kPowerShellScriptPrefix
 * before the script, converts it to UTF-16LE and Base64-encodes it for -EncodedCommand.
 * powershell_literal wraps text in single quotes and doubles every character that PowerShell
 * treats as one.
 */
#include "ai_tools/powershell/powershell_command.h"

#include <openssl/evp.h>

#include "platform/text.h"

namespace lumivane_lib::ai_tools::powershell {
namespace {

// The characters PowerShell reads as a single quote inside a single-quoted literal.
constexpr std::string_view kSingleQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Returns the byte length of the quote at at: 1 for the ASCII quote, 3 for the UTF-8 curly quotes,
// and 0 when none starts there.
size_t quote_length_at(std::string_view text, size_t at) {
  for (std::string_view quote : kSingleQuotes) {
    if (text.substr(at).starts_with(quote)) return quote.size();
  }
  return 0;
}

}  // namespace

std::string encode_powershell_command(std::string_view script) {
  std::string text(kPowerShellScriptPrefix);
  text += script;
  const std::string bytes = platform::text::utf16_to_le_bytes(platform::text::utf8_to_utf16(text));
  // Base64 needs 4 characters per 3 bytes, rounded up, and EVP_EncodeBlock also writes a NUL; 10
  // bytes reserve 4*4+1 = 17, and the resize keeps the 16 written.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  encoded.resize(static_cast<size_t>(written));
  return encoded;
}

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  for (size_t at = 0; at < text.size();) {
    const size_t quote = quote_length_at(text, at);
    // Each quote is doubled as the same character, so "it’s" becomes 'it’’s'.
    if (quote > 0) {
      out.append(text.substr(at, quote));
      out.append(text.substr(at, quote));
      at += quote;
    } else {
      out += text[at++];
    }
  }
  out += "'";
  return out;
}

}  // namespace lumivane_lib::ai_tools::powershell
