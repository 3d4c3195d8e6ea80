/*
 * Native calls from scripts are tested against a scratch machine: SetUp copies a test shared
 * object into it and loads it as the global m through DllManager.Load. Get looks up an export and
 * returns a callable whose result is converted by the type name given. The error number comes back
 * as a second value, and a failed Load or Get gives nil with that number. Other tests cover
 * GLibTab, which loads named system modules on first access and keeps one object per key, as well
 * as the effect of UnLoad on closures that were taken before it.
 */
#include <filesystem>
#include <fstream>

#include "platform/process_id.h"
#include "platform/resources.h"
#include "script_test.h"

namespace kntsetup::test {
namespace {

namespace fs = std::filesystem;

// The test shared object as C:\Test\nativetest.dll of the scratch machine, loaded as `m`.
class NativeCallTest : public ScriptTest {
 protected:
  void SetUp() override {
    const fs::path target = machine_.host("C:\\Test\\nativetest.dll");
    fs::create_directories(target.parent_path());
    fs::copy_file(KNT_NATIVE_TEST_MODULE, target);
    // Backslashes are doubled twice, once for C++ and once for the Lua literal, so Lua sees
    // C:\Test\nativetest.dll. m is global, so the later Run calls of a test use it.
    ASSERT_EQ(Run("m = DllManager.Load('C:\\\\Test\\\\nativetest.dll') return m ~= nil"), "true");
  }
};

TEST_F(NativeCallTest, SystemExportsAnswerWithTheirResultAndTheLastError) {
  // With 'int' the result is a number, and the second value is the error number.
  EXPECT_EQ(Run("local r, e = GLibTab.Kernel32:Get('GetCurrentProcessId', 'int')() "
                "return r .. ' ' .. type(e)"),
            std::to_string(platform::current_process_id()) + " number");
  // With no result type the call gives nil, while its error value is still a number.
  EXPECT_EQ(Run("local r, e = GLibTab.Kernel32:Get('Sleep')(10) return tostring(r) .. ' ' .. type(e)"),
            "nil number");
  // SetLastError(5) makes the second value 5, so the error is read right after the call.
  EXPECT_EQ(Run("local f = GLibTab.kernel32:Get('SetLastError') local r, e = f(5) return e"), "5");
}

TEST_F(NativeCallTest, MissingModulesAndExportsGiveTheirErrorNumbers) {
  // A missing file, a bare unknown name and no argument at all all give 126. A missing export
  // gives 127, and Get on a self that is not a module gives a text message instead of a number.
  EXPECT_EQ(Run("local m, e = DllManager.Load('C:\\\\Test\\\\missing.dll') return tostring(m) .. e"),
            "nil126");
  EXPECT_EQ(Run("local m, e = DllManager.Load('nosuchmodule') return tostring(m) .. e"), "nil126");
  EXPECT_EQ(Run("local m, e = DllManager.Load() return tostring(m) .. e"), "nil126");
  EXPECT_EQ(Run("local f, e = GLibTab.kernel32:Get('NoSuchExport') return tostring(f) .. e"), "nil127");
  EXPECT_EQ(Run("local f, e = m:Get('NoSuchExport', 'int') return tostring(f) .. e"), "nil127");
  EXPECT_EQ(Run("local f, e = DllManager.Load('kernel32').Get({}, 'Sleep') return tostring(f) .. e"),
            "nilhModule is nil");
}

TEST_F(NativeCallTest, AFileThatIsNotASharedObjectIsABadFormat) {
  std::ofstream(machine_.host("C:\\Test\\text.dll")) << "not a library";
  // A file that is not a shared object gives 193.
  EXPECT_EQ(Run("local m, e = DllManager.Load('C:\\\\Test\\\\text.dll') return tostring(m) .. e"),
            "nil193");
}

// Every argument becomes one cell: the echo export hands the cell back.
class ArgumentCellTest : public NativeCallTest, public ::testing::WithParamInterface<ScriptCase> {};

// Each parameter runs in a fresh fixture, with m loaded anew.
TEST_P(ArgumentCellTest, PassesTheCell) { EXPECT_EQ(Run(GetParam().code), GetParam().expected); }

// Fractions round to the nearest even number (2.5 gives 2, 3.5 gives 4). 'uint' shows -1 as
// 4294967295, and 'int' shows 4294967295 as -1. 'void', a missing type and upper-case 'INT' all
// give nil. 'héllo' measures 6 because é takes two bytes. A zero 'astr' or 'wstr' result reads as
// empty text, and FillWide with room for 3 gives 0 and leaves the string empty.
INSTANTIATE_TEST_SUITE_P(
    Cells, ArgumentCellTest,
    ::testing::Values(
        ScriptCase{"return m:Get('Echo', 'uint')(nil)", "0"},
        ScriptCase{"return m:Get('Echo', 'uint')(true)", "1"},
        ScriptCase{"return m:Get('Echo', 'uint')(false)", "0"},
        ScriptCase{"return m:Get('Echo', 'uint')(2.5)", "2"},
        ScriptCase{"return m:Get('Echo', 'uint')(3.5)", "4"},
        ScriptCase{"return m:Get('Echo', 'uint')(-1)", "4294967295"},
        ScriptCase{"return m:Get('Echo', 'int')(-1)", "-1"},
        ScriptCase{"return m:Get('Echo', 'int')(4294967295)", "-1"},
        ScriptCase{"return m:Get('Echo', 'bool')(0)", "false"},
        ScriptCase{"return m:Get('Echo', 'bool')(7)", "true"},
        ScriptCase{"return tostring(m:Get('Echo', 'void')(7))", "nil"},
        ScriptCase{"return tostring(m:Get('Echo')(7))", "nil"},
        ScriptCase{"return tostring(m:Get('Echo', 'INT')(7))", "nil"},
        ScriptCase{"return m:Get('Digits', 'int')(1, 2, 3, 4)", "1234"},
        ScriptCase{"return m:Get('TextLength', 'int')('héllo')", "6"},
        ScriptCase{"return m:Get('Echo', 'astr')(AString.New(nil, '中文'))", "中文"},
        ScriptCase{"return m:Get('Echo', 'wstr')(WString.New(nil, '中文'))", "中文"},
        ScriptCase{"return '[' .. m:Get('ReturnZero', 'astr')() .. ']'", "[]"},
        ScriptCase{"return '[' .. m:Get('ReturnZero', 'wstr')() .. ']'", "[]"},
        ScriptCase{"local c = RawBuffer.New(4) c:OffsetSetAsPointer(0, (m:Get('Echo', 'ptr')(4096))) "
                   "return c:OffsetGetAsUInt32(0)",
                   "4096"},
        // a RawBuffer passes its block, which the export fills
        ScriptCase{"local b = RawBuffer.New(4) m:Get('StoreCell')(b, 77) return b:OffsetGetAsUInt32(0)",
                   "77"},
        ScriptCase{"local w = WString.New(260) m:Get('FillWide')(w, 260) return tostring(w)", "filled"},
        ScriptCase{"local w = WString.New(3) local n = m:Get('FillWide', 'int')(w, 3) "
                   "return n .. tostring(w)",
                   "0"}));

TEST_F(NativeCallTest, AStringResultsFromOneTo65535NameTheStringTable) {
  // An 'astr' result of 7 reads "seven" from the table set here, while 8 reads as empty text.
  platform::resources::set_table_for_testing({{"#6", "#7", "seven"}});
  EXPECT_EQ(Run("return m:Get('Echo', 'astr')(7)"), "seven");
  EXPECT_EQ(Run("return '[' .. m:Get('Echo', 'astr')(8) .. ']'"), "[]");
  // The program's own table is put back so later tests do not see the one set here.
  platform::resources::restore_program_table();
}

TEST_F(NativeCallTest, ATableArgumentStopsTheCallBeforeTheFunctionRuns) {
  // CallCount is read before and after; an equal count shows the export never ran for the refused
  // calls.
  const std::string before = Run("return m:Get('CallCount', 'int')()");
  EXPECT_EQ(Run("local ok, e = pcall(m:Get('Echo', 'int'), {}) return e"), "unknow argument type");
  EXPECT_EQ(Run("local ok, e = pcall(m:Get('Echo', 'int'), 1, print) return e"), "unknow argument type");
  EXPECT_EQ(Run("return m:Get('CallCount', 'int')()"), before);
}

TEST_F(NativeCallTest, GetTakesTheLastTwoArgumentsAsTypeAndFlagBeyondFour) {
  // With five arguments, the last two are the type ('bool') and the flag, and 'ignored' plays no
  // part.
  EXPECT_EQ(Run("return m.Get(m, 'Echo', 'ignored', 'bool', true)(3)"), "true");
  // f(9) .. e gives "90", with the error value 0.
  EXPECT_EQ(Run("local f, e = m:Get('Echo', 'uint', true) return f(9) .. e"), "90");
}

TEST_F(NativeCallTest, GLibTabLoadsOnceAndKeepsOneObjectPerKey) {
  // Nothing is stored before first access. Keys keep their case, so Kernel32 and kernel32 are
  // different objects. After a key is set to nil, the next access loads the module again.
  EXPECT_EQ(Run("return rawget(GLibTab, 'kernel32')"), "nil");
  EXPECT_EQ(Run("return GLibTab.kernel32 == GLibTab.kernel32"), "true");
  EXPECT_EQ(Run("return rawget(GLibTab, 'kernel32') ~= nil"), "true");
  EXPECT_EQ(Run("return GLibTab.Kernel32 ~= GLibTab.kernel32"), "true");
  EXPECT_EQ(Run("return tostring(GLibTab['C:\\\\Test\\\\nativetest.dll']:Get('Echo', 'int')(5))"), "5");
  EXPECT_EQ(Run("GLibTab.kernel32 = nil return rawget(GLibTab, 'kernel32')"), "nil");
  EXPECT_EQ(Run("return type(GLibTab.kernel32)"), "userdata");
}

TEST_F(NativeCallTest, GLibTabStoresNothingForMissingModulesOrOddKeys) {
  // A missing module is not stored; a table or boolean key gives nil, and next(GLibTab) shows the
  // table stays empty.
  EXPECT_EQ(Run("return tostring(GLibTab.nosuchmodule) .. tostring(rawget(GLibTab, 'nosuchmodule'))"),
            "nilnil");
  EXPECT_EQ(Run("return tostring(GLibTab[{}]) .. tostring(next(GLibTab))"), "nilnil");
  EXPECT_EQ(Run("return tostring(GLibTab[true])"), "nil");
}

TEST_F(NativeCallTest, UnloadingTwiceLeavesOtherLoadsOfTheModuleAlone) {
  // Two loads of one module are counted apart: unloading m2 twice leaves the load behind m, so f
  // still works.
  EXPECT_EQ(Run("m2 = DllManager.Load('C:\\\\Test\\\\nativetest.dll') f = m:Get('Echo', 'int') "
                "m2:UnLoad() m2:UnLoad() return f(11)"),
            "11");
  // After the last load is gone, a closure of the module is refused instead of jumping into it.
  EXPECT_EQ(Run("m:UnLoad() local r, e = f(11) return r .. ' ' .. e"), "0 6");
  // After the last load is gone, Get gives nil with 6.
  EXPECT_EQ(Run("local f, e = m:Get('Echo') return tostring(f) .. e"), "nil6");
}

TEST_F(NativeCallTest, FileSystemRedirectionSwitchesAndRestores) {
  // Disabling returns 1 and writes the old state into the buffer, and reverting with that state
  // also returns 1; a nil buffer makes disabling return 0.
  EXPECT_EQ(Run("local k = GLibTab.kernel32 local old = RawBuffer.New(4) "
                "local d = k:Get('Wow64DisableWow64FsRedirection', 'int')(old) "
                "local r = k:Get('Wow64RevertWow64FsRedirection', 'int')(old:OffsetGetAsUInt32(0)) "
                "return d .. r"),
            "11");
  EXPECT_EQ(Run("return GLibTab.kernel32:Get('Wow64DisableWow64FsRedirection', 'int')(nil)"), "0");
}

TEST_F(NativeCallTest, PathFileExistsSeesTheMachinesFiles) {
  // PathFileExistsW answers for the machine's files: 1 for the loaded module, 0 for a file that is
  // not there.
  EXPECT_EQ(Run("local f = GLibTab.Shlwapi:Get('PathFileExistsW', 'int') "
                "return f(WString.New(nil, 'C:\\\\Test\\\\nativetest.dll')) .. "
                "f(WString.New(nil, 'C:\\\\Test\\\\nothing.dll'))"),
            "10");
}

TEST_F(NativeCallTest, FindWindowGivesZeroWhenNoWindowMatches) {
  // When no window has the class, FindWindowW gives 0.
  EXPECT_EQ(Run("return GLibTab.User32:Get('FindWindowW', 'int')(WString.New(nil, 'CorvantaWnd'), nil)"),
            "0");
}

}  // namespace
}  // namespace kntsetup::test
