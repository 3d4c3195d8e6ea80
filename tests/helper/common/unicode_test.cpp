/*
 * Tests the UTF-8 helpers and the Expected type: trimming of Unicode white space, decoding to
 * scalar values with U+FFFD for bad bytes and encoding back, validity checks, character-based
 * prefixes, and an Expected that holds a value or an error.
 */
#include "common/unicode.h"

#include <gtest/gtest.h>

#include "common/expected.h"

namespace lumivane_lib::common {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeSpacesAtBothEndsOnly) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Trimming stops at the first non-white character from either end. Inner spaces therefore stay,
  // and so does an invalid byte, since it is not white space. Zero-width space is not counted as
  // white space.
  const Case cases[] = {
      {"  codex\t\r\n", "codex"},
      {"\xE3\x80\x80" "codex" "\xC2\xA0", "codex"},          // ideographic and no-break space
      {"\xE2\x80\xA8\xC2\x85" "a b\xE2\x80\x89", "a b"},      // line separator, NEL, thin space
      {"a \xE3\x80\x80 b", "a \xE3\x80\x80 b"},               // inner spaces stay
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},               // zero-width space is not white space
      {" \xFF ", "\xFF"},                                      // invalid bytes in the middle stay
      {"", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(ScalarValues, InvalidUtf8BecomesReplacementAndPairsJoin) {
  EXPECT_EQ(to_scalar_values("a\xF0\x9F\x98\x80" "b"), (std::u32string{U'a', 0x1F600, U'b'}));
  const std::u32string replaced = to_scalar_values("a\xFF" "b");
  ASSERT_EQ(replaced.size(), 3u);
  EXPECT_EQ(replaced[1], 0xFFFDu);
  EXPECT_EQ(from_scalar_values(std::u32string{0x4E2D, 0x1F600}), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(ValidUtf8, RefusesIllFormedSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("Codex \xE2\x80\x99 \xF0\x9F\x98\x80"));
  // Each of these byte strings breaks a UTF-8 rule and must be refused, while the empty string
  // above is valid.
  for (std::string_view bad : {std::string_view("\xFF"), std::string_view("a\xC3"),
                               std::string_view("\xC3\x28"), std::string_view("\xED\xA0\x80"),
                               std::string_view("\xC0\xAF")}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(ScalarValues, FirstScalarValuesCountsCharactersNotBytes) {
  // The count is in characters: two three-byte characters keep six bytes, and a count beyond the
  // length returns the whole string.
  EXPECT_EQ(first_scalar_values("\xE4\xB8\xAD\xE6\x96\x87" "abc", 2), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(first_scalar_values("ab", 5), "ab");
}

// Expected tells a value from an error by how it was built, not by its type, so both sides may be
// std::string. unexpected() marks the error side, and a default-constructed Expected<void, E> is a
// success.
TEST(Expected, CarriesValueOrErrorEvenOfTheSameType) {
  Expected<std::string, std::string> value = std::string("v");
  Expected<std::string, std::string> error = unexpected(std::string("e"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "e");
  Expected<void, int> done;
  Expected<void, int> failed = unexpected(7);
  EXPECT_TRUE(done.ok());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), 7);
}

}  // namespace
}  // namespace lumivane_lib::common
