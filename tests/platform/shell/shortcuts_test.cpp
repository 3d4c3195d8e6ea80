// Shell links and Internet shortcuts: saved, read back, and their file forms.
#include "platform/shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "platform/file.h"
#include "support/host_files.h"
#include "support/scratch_machine.h"

namespace platform::shortcuts {
namespace {

using knt::test::read_host_file;
using knt::test::write_host_file;
namespace fs = std::filesystem;
using knt::test::ScratchMachine;

TEST(Shortcuts, ALinkReadsBackAsSaved) {
  ScratchMachine machine;
  // Quoted arguments, a non-ASCII description, and nonzero icon index and show command make the
  // round trip prove that each field is kept.
  const ShellLink link{.target = "C:\\Program Files (x86)\\Corvanta\\Corvanta.exe",
                       .arguments = "--from \"desktop\"",
                       .working_directory = "C:\\Program Files (x86)\\Corvanta",
                       .description = "Corvanta 启动",
                       .icon_location = "C:\\Program Files (x86)\\Corvanta\\app.ico",
                       .icon_index = 2,
                       .show_command = 7};
  ASSERT_TRUE(save_link("C:\\Users\\Public\\Desktop\\Corvanta.lnk", link).ok());
  // The link is loaded under a different case of name and extension, so the machine's path lookup
  // ignores case.
  auto loaded = load_link("C:\\Users\\Public\\Desktop\\corvanta.LNK");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->target, link.target);
  EXPECT_EQ(loaded->arguments, link.arguments);
  EXPECT_EQ(loaded->working_directory, link.working_directory);
  EXPECT_EQ(loaded->description, link.description);
  EXPECT_EQ(loaded->icon_location, link.icon_location);
  EXPECT_EQ(loaded->icon_index, 2);
  EXPECT_EQ(loaded->show_command, 7);

  // The .lnk on disk is a JSON document tagged with kLinkFormat and kLinkVersion, and it holds the
  // target as saved.
  const auto doc = nlohmann::json::parse(read_host_file(machine.host("C:\\Users\\Public\\Desktop\\Corvanta.lnk")));
  EXPECT_EQ(doc["format"], kLinkFormat);
  EXPECT_EQ(doc["version"], kLinkVersion);
  EXPECT_EQ(doc["target"], link.target);
}

TEST(Shortcuts, SavingReplacesAndRefusesWhatWindowsRefuses) {
  ScratchMachine machine;
  ASSERT_TRUE(save_link("C:\\a.lnk", {.target = "C:\\one.exe"}).ok());
  // A second save to the same path replaces the first link rather than failing.
  ASSERT_TRUE(save_link("C:\\a.lnk", {.target = "C:\\two.exe"}).ok());
  EXPECT_EQ(load_link("C:\\a.lnk")->target, "C:\\two.exe");
  // A missing parent folder gives path-not-found, and it is not created.
  EXPECT_EQ(save_link("C:\\missing\\a.lnk", {.target = "C:\\x.exe"}).code(), win32::kPathNotFound);
  {
    // While a handle shared only for reading is open, saving over the file fails with a sharing
    // violation. The block closes the handle before the loads below.
    auto holder = open_file("C:\\a.lnk", {.access = kAccessRead, .share = kShareRead});
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(save_link("C:\\a.lnk", {.target = "C:\\three.exe"}).code(), win32::kSharingViolation);
  }
  // Bytes that are not the JSON form load as invalid data, and a file that does not exist loads as
  // file-not-found.
  std::ofstream(machine.host("C:\\junk.lnk")) << "\x4c\x00\x00\x00 binary";
  EXPECT_EQ(load_link("C:\\junk.lnk").code(), win32::kInvalidData);
  EXPECT_EQ(load_link("C:\\none.lnk").code(), win32::kFileNotFound);
}

TEST(Shortcuts, InternetShortcutsHaveTheStandardForm) {
  ScratchMachine machine;
  ASSERT_TRUE(save_internet_shortcut("C:\\site.url", {.url = "https://example.com/a?b=c"}).ok());
  // Without icon fields the file is exactly the section header and the URL line, each ended with
  // CRLF.
  EXPECT_EQ(read_host_file(machine.host("C:\\site.url")), "[InternetShortcut]\r\nURL=https://example.com/a?b=c\r\n");
  ASSERT_TRUE(save_internet_shortcut("C:\\icon.url", {.url = "https://example.com/",
                                                      .icon_file = "C:\\app.ico",
                                                      .icon_index = 3})
                  .ok());
  // Icon file and index are written and read back along with the URL.
  auto loaded = load_internet_shortcut("C:\\icon.url");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->url, "https://example.com/");
  EXPECT_EQ(loaded->icon_file, "C:\\app.ico");
  EXPECT_EQ(loaded->icon_index, 3);

  // A URL line outside an [InternetShortcut] section does not make a valid shortcut.
  std::ofstream(machine.host("C:\\other.url")) << "[Other]\nURL=https://nope/\n";
  EXPECT_EQ(load_internet_shortcut("C:\\other.url").code(), win32::kInvalidData);
  EXPECT_EQ(load_internet_shortcut("C:\\none.url").code(), win32::kFileNotFound);
}

}  // namespace
}  // namespace platform::shortcuts
