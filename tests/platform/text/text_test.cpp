#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace {

using platform::text::ansi_to_utf8;
using platform::text::utf16_to_utf8;
using platform::text::utf8_to_ansi;
using platform::text::utf8_to_utf16;
using platform::text::with_replacement;

TEST(Text, Utf8AndUtf16RoundTripEveryPlane) {
  const std::string utf8 = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9D\x84\x9E";  // A é 中 𝄞
  const std::u16string utf16 = utf8_to_utf16(utf8);
  EXPECT_EQ(utf16, (std::u16string{u'A', 0x00E9, 0x4E2D, 0xD834, 0xDD1E}));
  EXPECT_EQ(utf16_to_utf8(utf16), utf8);
  EXPECT_EQ(utf8_to_utf16(""), u"");
}

TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                       // truncated at the end
      {"\xE2\x82x", u"\uFFFDx"},                   // truncated 3-byte sequence: one U+FFFD
      {"\xC0\xAF", u"\uFFFD\uFFFD"},               // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80z", u"\uFFFDz"},                       // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.input), c.expected) << "input size " << c.input.size();
    EXPECT_EQ(with_replacement(c.input), utf16_to_utf8(c.expected))
        << "as UTF-8, input size " << c.input.size();
  }
}

// A log line stays UTF-8 text on one line that no terminal acts on: bytes that are no text and
// control characters (C0, DEL, C1) are written as \xHH, everything else as it is.
TEST(Text, EscapeForLogWritesBadBytesAndControlCharactersAsHex) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"C:\\Apps\\\xE4\xB8\xAD \xC3\xA9", "C:\\Apps\\\xE4\xB8\xAD \xC3\xA9"},  // text stays
      {"bad\xC3", "bad\\xC3"},                        // an ill-formed sequence
      {"a\x1B[2Jb", "a\\x1B[2Jb"},                    // ESC
      {std::string("a\0b\tc\r\nd", 8), "a\\x00b\\x09c\\x0D\\x0Ad"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B", "csi\\xC2\\x9B"},            // the C1 CSI, well-formed UTF-8
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},              // U+00A0 is no control character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::text::escape_for_log(c.input), c.expected) << c.expected;
  }
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(Text, Utf16LittleEndianBytes) {
  const std::u16string text{u'A', 0x20AC};
  const std::string bytes = platform::text::utf16_to_le_bytes(text);
  EXPECT_EQ(bytes, std::string("A\0\xAC\x20", 4));
  EXPECT_EQ(platform::text::le_bytes_to_utf16(bytes), text);
  EXPECT_EQ(platform::text::le_bytes_to_utf16(bytes + "\x41"), text);  // odd byte dropped
}

TEST(Text, CodePage936RoundTrip) {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 ok";  // 中文 ok
  const std::string gbk = "\xD6\xD0\xCE\xC4 ok";
  auto ansi = utf8_to_ansi(utf8, 936);
  ASSERT_TRUE(ansi) << ansi.error().message;
  EXPECT_EQ(*ansi, gbk);
  auto back = ansi_to_utf8(*ansi, 936);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, utf8);
}

TEST(Text, OtherCodePages) {
  auto latin = utf8_to_ansi("caf\xC3\xA9", 1252);
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, "caf\xE9");
  auto utf8 = ansi_to_utf8("\xE9t\xE9", 28591);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, "\xC3\xA9t\xC3\xA9");
  auto same = utf8_to_ansi("\xE4\xB8\xAD", 65001);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "\xE4\xB8\xAD");
}

TEST(Text, UnconvertibleTextAndUnknownCodePagesAreErrors) {
  EXPECT_EQ(utf8_to_ansi("\xF0\x9F\x98\x80", 936).code(), platform::win32::kNoUnicodeTranslation);
  EXPECT_EQ(utf8_to_ansi("\xE4\xB8\xAD", 1252).code(), platform::win32::kNoUnicodeTranslation);
  EXPECT_EQ(ansi_to_utf8("ab\x81", 936).code(), platform::win32::kNoUnicodeTranslation);
  EXPECT_EQ(ansi_to_utf8("\xFF", 65001).code(), platform::win32::kNoUnicodeTranslation);
  EXPECT_EQ(utf8_to_ansi("abc", 12345).code(), platform::win32::kInvalidParameter);
}

}  // namespace
