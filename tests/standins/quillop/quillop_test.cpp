// quillop.dll stand-in: the four exports the install script calls, with UTF-16 texts in 32-bit
// cells. Only CreateDesktopShortcut changes the machine; every call is recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/call_record.h"
#include "platform/shortcuts.h"
#include "platform/text.h"
#include "support/standin_harness.h"

namespace {

using knt::test::call_export;
using knt::test::CellMemory;
using knt::test::ScratchMachine;
using Json = nlohmann::json;
namespace native = platform::native;

constexpr const char* kFolder = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta";
constexpr const char* kDllPath = "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\quillop.dll";

class QuillopTest : public ::testing::Test {
 protected:
  // The settings reach ScratchMachine's constructor, so a derived fixture can fix the reported OS
  // version before SetUp loads the library.
  explicit QuillopTest(const Json& settings = Json::object()) : machine_(settings) {}
  void SetUp() override {
    knt::test::place_file(machine_, KNT_QUILLOP_DLL, kDllPath);
    auto loaded = native::load_library(kDllPath);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    module_ = *loaded;
  }
  void TearDown() override {
    if (module_ != 0) (void)native::free_library(module_);
  }
  // This works like the pqstat fixture's helper: on a listing failure it reports the failure and
  // returns an empty list.
  std::vector<platform::calls::Call> calls() {
    auto recorded = platform::calls::list({.standin = "quillop.dll"});
    EXPECT_TRUE(recorded.ok());
    return recorded.ok() ? *recorded : std::vector<platform::calls::Call>{};
  }

  ScratchMachine machine_;
  native::ModuleHandle module_ = 0;
  CellMemory memory_;
};

// The machine reports version 6.1, build 7601. With the default settings IsOSWin7 returns 0, and
// with these it returns 1.
class QuillopOnWindows7Test : public QuillopTest {
 protected:
  QuillopOnWindows7Test()
      : QuillopTest({{"major_version", 6}, {"minor_version", 1}, {"build_number", 7601}}) {}
};

TEST_F(QuillopTest, IsOSWin7AnswersForTheMachinesVersion) {
  // calls() lists the record afresh each time it is called, and all three lookups see the single
  // IsOSWin7 call.
  EXPECT_EQ(call_export(module_, "IsOSWin7", {}), 0u);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(platform::calls::format(calls()[0]), "IsOSWin7()");
  EXPECT_EQ(calls()[0].module, kDllPath);
}

TEST_F(QuillopOnWindows7Test, IsOSWin7IsTrueOnWindows7) {
  EXPECT_EQ(call_export(module_, "IsOSWin7", {}), 1u);
}

TEST_F(QuillopTest, ImportCertificateOnlyRecordsAndReportsWhetherTheFileIsThere) {
  const std::string cert = std::string(kFolder) + "\\http.cer";
  // The exports take UTF-16 texts, so the path is converted before it goes into a cell. The record
  // holds it back as UTF-8.
  const auto cert_cell = memory_.wide(platform::text::utf8_to_utf16(cert));
  // No file exists at the certificate path yet, so the first call returns 0.
  EXPECT_EQ(call_export(module_, "ImportCertificate", {cert_cell}), 0u);
  std::ofstream(machine_.host(cert)) << "-----BEGIN CERTIFICATE-----\n";
  // Taking the write time first lets the test show that the second call only checks for the file
  // and leaves it unchanged.
  const auto before = std::filesystem::last_write_time(machine_.host(cert));
  EXPECT_EQ(call_export(module_, "ImportCertificate", {cert_cell}), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(machine_.host(cert)), before);
  const auto folder_cell = memory_.wide(platform::text::utf8_to_utf16(kFolder));
  EXPECT_EQ(call_export(module_, "AllowAccountPrivilege", {folder_cell}), 1u);

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].arguments, Json::array({cert}));
  // The second record is checked by name only, since its argument matches the first.
  EXPECT_EQ(recorded[1].function, "ImportCertificate");
  EXPECT_EQ(recorded[2].arguments, Json::array({kFolder}));
}

TEST_F(QuillopTest, CreateDesktopShortcutWritesTheLinkOnTheDesktop) {
  const std::u16string program =
      u"C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\Corvanta.exe";
  // The non-ASCII third text checks that UTF-16 input survives into both the link's file name and
  // its description.
  call_export(
      module_, "CreateDesktopShortcut",
      {memory_.wide(program), memory_.wide(u"CorvantaWnd"), memory_.wide(u"Corvanta 助手")});

  auto link = platform::shortcuts::load_link("C:\\Users\\User\\Desktop\\Corvanta 助手.lnk");
  ASSERT_TRUE(link.ok()) << link.error().message;
  // The working directory is the folder holding the target.
  EXPECT_EQ(link->target, std::string(kFolder) + "\\Corvanta.exe");
  EXPECT_EQ(link->working_directory, kFolder);
  EXPECT_EQ(link->description, "Corvanta 助手");

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].arguments,
            Json::array({std::string(kFolder) + "\\Corvanta.exe", "CorvantaWnd", "Corvanta 助手"}));
}

}  // namespace
