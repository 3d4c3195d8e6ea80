/*
 * Checks the AString and WString script types through Lua chunks: construction from a capacity and
 * a value, reads and writes of single positions, concatenation and equality. Every chunk runs
 * behind kKind, so a case can tell the two types apart by comparing a value's metatable with those
 * the engine keeps in the Lua registry. Positions read as one-character strings, and the
 * terminator reads as the empty string. Anything past the capacity reads as nil.
 */
#include "script_test.h"

namespace kntsetup::test {
namespace {

// Every case may name `kind(v)`: the kind of a value, told by its metatable.
constexpr const char* kKind =
    "local function kind(v) local r = debug.getregistry() "
    "if getmetatable(v) == r.AStringMetaTable then return 'AString' end "
    "if getmetatable(v) == r.WStringMetaTable then return 'WString' end return type(v) end ";

// Same fixture shape as the RawBuffer tests; the parameter prints as its chunk when a case fails.
class ScriptStringsTest : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptStringsTest, GivesTheExpectedResult) {
  // kKind is prepended as text, so kind exists only inside this one chunk.
  EXPECT_EQ(Run(std::string(kKind) + GetParam().code), GetParam().expected);
}

// With a nil capacity, the capacity is the text's length + 1, so 'abc' gets 4 and s[3] is the
// terminator. A capacity of 0, below 0, or missing with no text gives nil. AString length counts
// bytes (two double-byte characters measure 4). WString counts UTF-16 units (the same text
// measures 2).
INSTANTIATE_TEST_SUITE_P(
    Construction, ScriptStringsTest,
    ::testing::Values(
        ScriptCase{"local s = AString.New(nil, 'abc') return #s", "3"},
        ScriptCase{"return tostring(AString.New(nil, 'abc'))", "abc"},
        // capacity 4: the terminator at 3, nothing past it
        ScriptCase{"local s = AString.New(nil, 'abc') return s[3] == '' and s[4] == nil", "true"},
        ScriptCase{"local w = WString.New(260) return #w", "0"},
        ScriptCase{"local w = WString.New(260) return w[259] == '' and w[260] == nil", "true"},
        ScriptCase{"return AString.New(0)", "nil"},
        ScriptCase{"return WString.New(-1)", "nil"},
        ScriptCase{"return WString.New()", "nil"},
        ScriptCase{"local s = AString.New(0, '') return #s .. ',' .. s[0] .. ',' .. tostring(s[1])",
                   "0,,nil"},
        ScriptCase{"local s = AString.New(8, 'ab') return #s .. tostring(s[7] == '')", "2true"},
        ScriptCase{"return tostring(AString.New(nil, 42))", "42"},
        ScriptCase{"return #AString.New(nil, '中文')", "4"},  // two double-byte characters (936)
        ScriptCase{"return tostring(AString.New(nil, '中文'))", "中文"},
        ScriptCase{"return #WString.New(nil, '中文')", "2"},
        ScriptCase{"return tostring(WString.New(nil, AString.New(nil, '中文')))", "中文"},
        ScriptCase{"return tostring(AString.New(nil, WString.New(nil, 'héllo')))", "héllo"},
        ScriptCase{"return tostring(AString.New(nil, {}))", ""}));

// An index is rounded to the nearest integer (1.6 reads position 2), and a numeric string counts
// as its number. A write stores only the first character of its value. A write at the terminator,
// far past the capacity, or of an empty string leaves the text as it was.
INSTANTIATE_TEST_SUITE_P(
    Positions, ScriptStringsTest,
    ::testing::Values(
        ScriptCase{"local w = WString.New(nil, 'abc') return w[0] .. w[2]", "ac"},
        ScriptCase{"local w = WString.New(nil, 'abc') return w[3] == '' and w[-1] == nil", "true"},
        ScriptCase{"local w = WString.New(nil, 'abc') return w[1.6]", "c"},
        ScriptCase{"local w = WString.New(nil, 'abc') return w['1']", "b"},
        ScriptCase{"local w = WString.New(nil, 'abc') w[1] = 'x' return tostring(w)", "axc"},
        ScriptCase{"local w = WString.New(nil, 'abc') w[0] = 'x' w[3] = 'x' return tostring(w)",
                   "abc"},
        ScriptCase{"local w = WString.New(nil, 'abc') w[1] = '' return tostring(w)", "abc"},
        ScriptCase{"local a = AString.New(nil, 'abc') a[2] = 'yz' return tostring(a)", "aby"},
        ScriptCase{"local a = AString.New(nil, 'abc') a[1000000] = 'x' return tostring(a)", "abc"},
        ScriptCase{"local a = AString.New(4, 'ab') return a[100] == nil", "true"}));

// The result takes the type of the left operand when it is an AString or WString, else that of the
// right one. Its capacity is the joined length + 1. Equality needs the same type and text, counts
// case, and ignores capacity.
INSTANTIATE_TEST_SUITE_P(
    ConcatAndEquality, ScriptStringsTest,
    ::testing::Values(
        ScriptCase{"local r = AString.New(nil, 'a') .. 'b' return kind(r) .. tostring(r)",
                   "AStringab"},
        ScriptCase{"local r = 'a' .. WString.New(nil, 'b') return kind(r) .. tostring(r)",
                   "WStringab"},
        ScriptCase{"local r = AString.New(nil, 'a') .. WString.New(nil, 'b') return kind(r)",
                   "AString"},
        // capacity exactly the joined length + 1
        ScriptCase{"local r = WString.New(nil, 'a') .. 12 return #r .. r[3] .. tostring(r[4] == nil)",
                   "3true"},
        ScriptCase{"return WString.New(nil, 'ab') == WString.New(nil, 'ab')", "true"},
        ScriptCase{"return WString.New(nil, 'ab') == WString.New(nil, 'aB')", "false"},
        ScriptCase{"return WString.New(nil, 'ab') == AString.New(nil, 'ab')", "false"},
        ScriptCase{"return AString.New(9, 'ab') == AString.New(nil, 'ab')", "true"},
        ScriptCase{"return kind(WString.New(nil, 'a') .. AString.New(nil, 'b'))", "WString"},
        ScriptCase{"return kind(1 .. AString.New(nil, 'b'))", "AString"}));

}  // namespace
}  // namespace kntsetup::test
