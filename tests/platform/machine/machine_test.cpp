/*
 * Checks how a machine is opened from its folder. A new folder gets the default settings and a
 * folder tree under drives. An existing machine.json is read and never replaced, and a setting
 * written through set survives a reopen beside keys the settings do not know. A file that cannot
 * be parsed or checked fails with kBadConfiguration before anything is created. Machine::current
 * fails without the platform root variable, and the errors module maps errno values to Win32
 * numbers and message text.
 */
#include "platform/machine.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace {
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

TEST(MachineTest, NewMachineHasTheDefaultSettingsAndFolders) {
  ScratchMachine scratch;
  // The scratch machine is made with no overrides, so every value checked here is a default.
  const auto& s = scratch.machine().settings();
  EXPECT_EQ(s.major_version, 10u);
  EXPECT_EQ(s.build_number, 22631u);
  EXPECT_EQ(s.processor_architecture, 9);
  EXPECT_TRUE(s.elevated);
  EXPECT_EQ(s.ansi_code_page, 936u);
  ASSERT_EQ(s.volumes.size(), 1u);
  EXPECT_EQ(s.volumes[0].letter, 'C');
  EXPECT_EQ(s.volumes[0].drive_type, "fixed");
  EXPECT_EQ(s.volumes[0].bus, "SATA");
  EXPECT_EQ(s.volumes[0].media, "SSD");
  EXPECT_EQ(s.volumes[0].file_system, "NTFS");
  EXPECT_FALSE(s.volumes[0].free_bytes.has_value());  // taken from the host
  EXPECT_TRUE(fs::is_directory(scratch.root() / "drives/C/Windows/System32"));
}

TEST(MachineTest, ExistingMachineIsOpenedNeverOverwritten) {
  // The JSON passed in is written as machine.json first, so open_or_create must read it, and the
  // user's Temp folder is built from the stored user name.
  ScratchMachine scratch(nlohmann::json{{"build_number", 19041}, {"user_name", "alice"}});
  auto reopened = platform::Machine::open_or_create(scratch.root());
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(reopened->settings().build_number, 19041u);
  EXPECT_EQ(reopened->settings().user_name, "alice");
  EXPECT_TRUE(fs::is_directory(scratch.root() / "drives/C/Users/alice/AppData/Local/Temp"));
}

TEST(MachineTest, SetSettingIsWrittenAndKeepsUnknownKeys) {
  ScratchMachine scratch(nlohmann::json{{"bootstrapper_exit_code", 3}});
  // set writes to disk; the reopen below reads the file again, and raw() still holds the key no
  // setting parses.
  scratch.set("elevated", false);
  auto reopened = platform::Machine::open_or_create(scratch.root());
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->settings().elevated);
  EXPECT_EQ(reopened->raw().at("bootstrapper_exit_code"), 3);
}

TEST(MachineTest, CorruptOrIllTypedSettingsGiveAClearError) {
  struct Case {
    const char* name;
    const char* contents;
  };
  // The cases fail at different stages: parsing, the top-level type, a field's type, a volume's
  // required letter, and a user name holding path separators.
  const Case cases[] = {
      {"not json", "{ this is not json"},
      {"not an object", "[1, 2]"},
      {"wrong type", R"({"build_number": "many"})"},
      {"volume without letter", R"({"volumes": [{"drive_type": "fixed"}]})"},
      {"user name with separator", R"({"user_name": "..\\..\\x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The per-process name keeps concurrent runs apart, and the folder is removed after each case
    // so the next starts with machine.json alone.
    fs::path root = fs::path("/tmp") / ("knt-corrupt-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "machine.json") << c.contents;
    auto opened = platform::Machine::open_or_create(root);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, platform::win32::kBadConfiguration);
    EXPECT_NE(opened.error().message.find("machine.json"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "drives"));  // nothing written for a machine we cannot read
    fs::remove_all(root);
  }
}

TEST(MachineTest, CurrentNeedsPlatformRoot) {
  ScratchMachine scratch;
  // The variable is set back before any assertion, because a failing ASSERT returns early and
  // would leave it unset for later tests; reload drops the machine already loaded so current()
  // looks again.
  std::string saved = std::getenv(platform::kPlatformRootVariable);
  ::unsetenv(platform::kPlatformRootVariable);
  platform::Machine::reload();
  auto current = platform::Machine::current();
  ::setenv(platform::kPlatformRootVariable, saved.c_str(), 1);
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().code, platform::win32::kBadEnvironment);
  EXPECT_NE(current.error().message.find("PLATFORM_ROOT"), std::string::npos);
}

TEST(ErrorsTest, ErrnoMapsToWin32Numbers) {
  struct Case {
    int err;
    uint32_t code;
  };
  // EACCES and EPERM share 5, ENOSPC and EDQUOT share 112, and an errno outside the table falls
  // back to 31.
  const Case cases[] = {{ENOENT, 2},  {ENOTDIR, 3},   {EACCES, 5},    {EPERM, 5},
                        {EBUSY, 32},  {EEXIST, 80},   {EINVAL, 87},   {ENOSPC, 112},
                        {EDQUOT, 112}, {ENOTEMPTY, 145}, {EISDIR, 267}, {12345, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::win32::from_errno(c.err), c.code) << "errno " << c.err;
  }
}

TEST(ErrorsTest, MessagesAndLastError) {
  auto error = platform::make_error(5, "cannot open C:\\x");
  EXPECT_EQ(error.code, 5u);
  // make_error appends the code's text and number to the given message as ": <text> (<code>)".
  EXPECT_EQ(error.message, "cannot open C:\\x: Access is denied. (5)");
  // A code with no known text gives "Unknown error" and its number.
  EXPECT_EQ(platform::win32::message(999999), "Unknown error 999999");
  EXPECT_EQ(platform::win32::message(1168), "Element not found.");
  platform::win32::set_last_error(183);
  EXPECT_EQ(platform::win32::last_error(), 183u);
}

}  // namespace
