/*
 * Turns powershell.exe's argument words into an Invocation and decodes -EncodedCommand values.
 * Words are read left to right: the two flags stand alone, -ExecutionPolicy and -EncodedCommand
 * take the next word, and -Command takes every word after it. Any other word, or a value option
 * given as the last word, ends parsing with PowerShell-style error text. A script from one of the
 * two sources is required, so a call with only flags fails.
 */
#include "invocation.h"

#include <openssl/evp.h>

#include "platform/paths.h"
#include "platform/text.h"

namespace powershell {
namespace {

// Either '-' or '/' introduces a parameter, and the rest of the word must be the whole name, so
// abbreviations such as -NoP are refused; a lone "-" fails the size check.
bool is_parameter(const std::string& word, std::string_view name) {
  return word.size() > 1 && (word[0] == '-' || word[0] == '/') &&
         platform::path::equal_names(std::string_view(word).substr(1), name);
}

}  // namespace

// The first check refuses an empty value, a length that is not a multiple of 4, and any character
// outside the standard base64 alphabet.
std::optional<std::string> decode_encoded_command(const std::string& base64) {
  if (base64.empty() || base64.size() % 4 != 0 ||
      base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
          std::string::npos) {
    return std::nullopt;
  }
  // Padding is one or two '=' at the very end, never more and never inside.
  const size_t data_end = base64.find('=');
  const size_t padding = data_end == std::string::npos ? 0 : base64.size() - data_end;
  if (padding > 2 || (padding > 0 && base64.find_first_not_of('=', data_end) != std::string::npos)) {
    return std::nullopt;
  }
  // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts padding as zero bytes, so the
  // padding is trimmed afterwards: "QQA=" has one '=', decodes to length 3 and is cut to the 2
  // bytes 0x41 0x00, the UTF-16LE text "A".
  std::string bytes(base64.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
  if (length < 0 || static_cast<size_t>(length) < padding) return std::nullopt;
  bytes.resize(static_cast<size_t>(length) - padding);
  // An odd byte count cannot be whole UTF-16 code units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  return platform::text::utf16_to_utf8(platform::text::le_bytes_to_utf16(bytes));
}

ParsedInvocation parse_invocation(const std::vector<std::string>& words) {
  Invocation invocation;
  bool has_script = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (is_parameter(word, "NoProfile")) {
      invocation.no_profile = true;
    } else if (is_parameter(word, "NonInteractive")) {
      invocation.non_interactive = true;
    } else if (is_parameter(word, "ExecutionPolicy") && i + 1 < words.size()) {
      invocation.execution_policy = words[++i];
    } else if (is_parameter(word, "EncodedCommand") && i + 1 < words.size()) {
      auto script = decode_encoded_command(words[++i]);
      if (!script) {
        return platform::unexpected(std::string(
            "Cannot process the command because the value specified with -EncodedCommand is not "
            "properly encoded. The value must be Base64 encoded."));
      }
      invocation.encoded = true;
      invocation.script = std::move(*script);
      has_script = true;
    } else if (is_parameter(word, "Command") && i + 1 < words.size()) {
      // Everything after -Command is the command, as PowerShell joins it.
      for (size_t j = i + 1; j < words.size(); ++j) {
        // Words are joined with single spaces, so the original spacing between them is not kept.
        if (j > i + 1) invocation.script += ' ';
        invocation.script += words[j];
      }
      has_script = true;
      // Every remaining word now belongs to the script, so the loop stops here.
      break;
    } else {
      return platform::unexpected("The argument '" + word +
                                   "' is not recognized by this Windows PowerShell.");
    }
  }
  if (!has_script) {
    return platform::unexpected(std::string(
        "No script was given: this Windows PowerShell runs only -Command and -EncodedCommand."));
  }
  return invocation;
}

}  // namespace powershell
