// The script encoding and the single-quoted literals the Codex integration puts into scripts.
#include <gtest/gtest.h>

#include <string>

#include "ai_tools/powershell/powershell_command.h"
#include "platform/text.h"

namespace {

using lumivane_lib::ai_tools::powershell::encode_powershell_command;
using lumivane_lib::ai_tools::powershell::kPowerShellScriptPrefix;
using lumivane_lib::ai_tools::powershell::powershell_literal;

TEST(PowerShellCommand, EncodesThePrefixAndTheScriptAsUtf16LeBase64) {
  // "AB" in UTF-16LE is 41 00 42 00; the prefix comes first.
  const std::string encoded = encode_powershell_command("");
  // With an empty script the output starts with the encoded prefix alone, so every encoding must
  // begin with this fixed text.
  const std::string expected_start = "dAByAHkAIAB7ACAAWwBDAG8AbgBzAG8AbABlAF0AOgA6AE8AdQB0AHAAdQB0";
  EXPECT_TRUE(encoded.starts_with(expected_start)) << encoded;
  // Each script adds two bytes a character; the length and the "=" padding follow the byte count.
  for (const char* script : {"", "\u00e9", "\u00e9\u00e9"}) {
    const std::string text = std::string(kPowerShellScriptPrefix) + script;
    // Bytes are counted as UTF-16 code units times two. "é" is one unit, so each one adds two
    // bytes to the prefix's count.
    const size_t bytes = platform::text::utf8_to_utf16(text).size() * 2;
    const std::string encoded_script = encode_powershell_command(script);
    // Base64 length is 4·ceil(bytes/3). For example, 10 bytes gives (10+2)/3 = 4 groups, which is
    // 16 characters.
    EXPECT_EQ(encoded_script.size(), 4 * ((bytes + 2) / 3)) << script;
    // The number of "=" is how many bytes the last group lacks. For 10 bytes, 10 % 3 = 1, so (3−1)
    // % 3 = 2 padding characters; a multiple of 3 gives none.
    const size_t padding = (3 - bytes % 3) % 3;
    EXPECT_EQ(encoded_script.size() - encoded_script.find_last_not_of('=') - 1, padding) << script;
    EXPECT_EQ(encoded_script.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
  }
}

// Each case's literal is the text wrapped in single quotes. Every ASCII apostrophe and every curly
// single quote (U+2018, U+2019, U+201A, U+201B) is doubled, because PowerShell treats all of them
// as quote characters.
TEST(PowerShellCommand, LiteralsDoubleEveryQuoteCharacterPowerShellKnows) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", "''"},
      {"C:\\Users\\Anna\\x.msix", "'C:\\Users\\Anna\\x.msix'"},
      {"O'Brien", "'O''Brien'"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      {"\u2019; Remove-Item C:\\ ; \u2019", "'\u2019\u2019; Remove-Item C:\\ ; \u2019\u2019'"},
      {"\"double\" $env:X `n", "'\"double\" $env:X `n'"},
  };
  // The last case shows that double quotes, $ and backticks pass through unchanged: a
  // single-quoted PowerShell literal does not expand them.
  for (const Case& c : cases) EXPECT_EQ(powershell_literal(c.text), c.literal) << c.text;
}

}  // namespace
