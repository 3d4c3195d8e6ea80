// The command line Windows PowerShell is started with: -NoProfile, -NonInteractive,
// -ExecutionPolicy <policy>, and the script as -Command <text...> or -EncodedCommand <base64 of
// UTF-16LE>. Parameter names match without case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace powershell {

struct Invocation {
  bool no_profile = false;
  bool non_interactive = false;
  std::string execution_policy{};
  bool encoded = false;
  std::string script{};  // UTF-8
};

// The invocation, or the error text PowerShell would print.
using ParsedInvocation = platform::Expected<Invocation, std::string>;
ParsedInvocation parse_invocation(const std::vector<std::string>& words);

// Standard base64 of UTF-16LE bytes to UTF-8; nothing for text that is not such base64.
std::optional<std::string> decode_encoded_command(const std::string& base64);

}  // namespace powershell
