/*
 * Runs Lua chunks through a fresh script engine to check RawBuffer: typed reads and writes at byte
 * offsets, pointer cells, string fields and the edges of the block. Each ScriptCase chunk runs
 * behind the bytes helper, and the text of its first result must equal the case's expected text.
 * The three instantiations share one test body and differ only in their cases. Each case gets its
 * own fixture, so no buffer or engine state carries from one case to the next. Reads that leave
 * the block give nil, and writes that leave it change no byte.
 */
#include "script_test.h"

namespace kntsetup::test {
namespace {

// Joins ScriptTest's scratch machine and engine with a ScriptCase parameter; gtest builds a new
// fixture for each case, so every chunk starts on a new engine.
class RawBufferTest : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

// The helper is text placed in front of the case's code, so its local function is in scope for the
// whole chunk. It reads byte by byte from offset 0, which shows byte order directly: a 16-bit 258
// (0x0102) written at offset 1 lists as 00 02 01 00, low byte first.
TEST_P(RawBufferTest, GivesTheExpectedResult) {
  // `bytes(b, n)` lists the first n bytes of a buffer in hexadecimal.
  const std::string helper =
      "local function bytes(b, n) local t = {} for i = 0, n - 1 do "
      "t[#t + 1] = string.format('%02x', b:OffsetGetAsUInt8(i)) end return table.concat(t, ' ') end ";
  // Run gives the first result as Lua's tostring, so cases that check several reads join them with
  // .. into one string, and a nil result compares as "nil".
  EXPECT_EQ(Run(helper + GetParam().code), GetParam().expected);
}

// Writes keep only the low bytes of the target width, so 511 as UInt8 stores ff. Reads reinterpret
// the same bytes, so 4294967295 reads back as Int32 -1, UInt16 65535 at offset 2 and Int8 -1 at
// offset 3. Fractions round to nearest with halves to even (2.5 gives 2, 3.5 gives 4, -2.6 gives
// -3), and offsets '0' and 0.4 both mean 0. A WString writes two bytes per unit plus a terminator.
// A plain Lua string writes nothing. A size of 0 or none gives nil.
INSTANTIATE_TEST_SUITE_P(
    Values, RawBufferTest,
    ::testing::Values(
        ScriptCase{"local b = RawBuffer.New(4) return b:OffsetGetAsUInt32(0)", "0"},
        ScriptCase{"local b = RawBuffer.New(4) return b:OffsetGetAsBoolean(0)", "false"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, 4294967295) "
                   "return b:OffsetGetAsInt32(0) .. ' ' .. b:OffsetGetAsUInt32(0) .. ' ' .. "
                   "b:OffsetGetAsUInt16(2) .. ' ' .. b:OffsetGetAsInt8(3)",
                   "-1 4294967295 65535 -1"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsInt16(1, 258) return bytes(b, 4)",
                   "00 02 01 00"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, -1) return b:OffsetGetAsUInt32(0)",
                   "4294967295"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsInt32(0, 2.5) return b:OffsetGetAsInt32(0)",
                   "2"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsInt32(0, 3.5) return b:OffsetGetAsInt32(0)",
                   "4"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsInt32(0, -2.6) return b:OffsetGetAsInt32(0)",
                   "-3"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt8(0, 511) b:OffsetSetAsInt8(1, -1) "
                   "return bytes(b, 4)",
                   "ff ff 00 00"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsBoolean(0, 'yes') return bytes(b, 4)",
                   "01 00 00 00"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, 7) "
                   "return b:OffsetGetAsUInt32('0') .. b:OffsetGetAsUInt32(0.4)",
                   "77"},
        ScriptCase{"local b = RawBuffer.New(8) b:OffsetSetAsWString(0, WString.New(nil, 'ab')) "
                   "return bytes(b, 8) .. ' ' .. b:OffsetGetAsWString(0)",
                   "61 00 62 00 00 00 00 00 ab"},
        ScriptCase{"local b = RawBuffer.New(8) b:OffsetSetAsAString(2, AString.New(nil, '中')) "
                   "return b:OffsetGetAsAString(2)",
                   "中"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsWString(0, 'ab') return bytes(b, 4)",
                   "00 00 00 00"},
        ScriptCase{"return RawBuffer.New(0)", "nil"},
        ScriptCase{"return RawBuffer.New()", "nil"}));

// The pointer getter gives the block address + offset: stored as cells, the two differ by 2.
INSTANTIATE_TEST_SUITE_P(
    Pointers, RawBufferTest,
    ::testing::Values(
        ScriptCase{"local b = RawBuffer.New(8) local c = RawBuffer.New(8) "
                   "c:OffsetSetAsPointer(0, b:OffsetGetAsPointer(2)) c:OffsetSetAsPointer(4, b) "
                   "return c:OffsetGetAsUInt32(0) - c:OffsetGetAsUInt32(4)",
                   "2"},
        ScriptCase{"local b = RawBuffer.New(8) local c = RawBuffer.New(8) "
                   "c:OffsetSetAsPointer(0, b:OffsetGetAsPointer(2)) b:OffsetSetAsUInt32(0, 99) "
                   "c:OffsetSetAsPointer(4, b:OffsetGetAsPointer(2)) "
                   "return c:OffsetGetAsUInt32(0) == c:OffsetGetAsUInt32(4)",
                   "true"},
        // every address a script can hand out fits in a 32-bit cell, below 2 GiB
        ScriptCase{"local c = RawBuffer.New(4) c:OffsetSetAsPointer(0, WString.New(300)) "
                   "local a = c:OffsetGetAsUInt32(0) return a > 0 and a < 2147483648",
                   "true"},
        ScriptCase{"local c = RawBuffer.New(4) c:OffsetSetAsUInt32(0, 5) "
                   "c:OffsetSetAsPointer(0, 12) return c:OffsetGetAsUInt32(0)",
                   "0"}));

// Reads and writes that would leave the block do nothing.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RawBufferTest,
    ::testing::Values(
        ScriptCase{"local b = RawBuffer.New(4) return b:OffsetGetAsUInt32(1)", "nil"},
        ScriptCase{"local b = RawBuffer.New(4) return b:OffsetGetAsUInt8(-1)", "nil"},
        ScriptCase{"local b = RawBuffer.New(4) return b:OffsetGetAsUInt8(4)", "nil"},
        ScriptCase{"local b = RawBuffer.New(4) return b:OffsetGetAsPointer(4)", "nil"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(2, 4294967295) return bytes(b, 4)",
                   "00 00 00 00"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt16(3, 65535) "
                   "b:OffsetSetAsUInt8(-1, 1) return bytes(b, 4)",
                   "00 00 00 00"},
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsWString(0, WString.New(nil, 'abc')) "
                   "return bytes(b, 4)",
                   "00 00 00 00"},
        // text without a terminator ends at the end of the block
        ScriptCase{"local b = RawBuffer.New(4) b:OffsetSetAsUInt32(0, 0x62616161) "
                   "return b:OffsetGetAsAString(1) .. '|' .. b:OffsetGetAsWString(2)",
                   "aab|扡"},
        ScriptCase{"local b = RawBuffer.New(4) return pcall(function() return #b end)", "false"},
        ScriptCase{"local ok, e = pcall(RawBuffer.New, -1) return e", "not enough memory"},
        ScriptCase{"return RawBuffer.New(4).OffsetGetAsUInt32(AString.New(nil, 'x'), 0)", "nil"}));

}  // namespace
}  // namespace kntsetup::test
