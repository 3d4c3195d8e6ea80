// How the helper hands a script to Windows PowerShell: the UTF-8 output prefix, the
// -EncodedCommand text and single-quoted literals for values put into a script.
#pragma once

#include <string>
#include <string_view>

namespace lumivane_lib::ai_tools::powershell {

// Put in front of every script so that its output reaches us as UTF-8 without a byte-order mark.
inline constexpr std::string_view kPowerShellScriptPrefix =
    "try { [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false) } catch {}; ";

// The text for -EncodedCommand: the prefix and the script as UTF-16LE bytes, in standard base64
// with "=" padding.
std::string encode_powershell_command(std::string_view script);

// The text as a PowerShell single-quoted literal. PowerShell ends such a literal at any of five
// quote characters (' and U+2018 to U+201B), so every one of them is doubled, not only '.
std::string powershell_literal(std::string_view text);

}  // namespace lumivane_lib::ai_tools::powershell
