#include "platform/env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/scratch_machine.h"

namespace {

namespace env = platform::env;
using knt::test::ScratchMachine;

// Removes the test's variables under every spelling, also when an expectation fails.
class Environment : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"KntEnvTest", "KNT_ENV_A", "KNT_ENV_UNKNOWN", "KNT_ENV_B"}) {
      env::unset(name);
    }
  }
};

TEST_F(Environment, NamesMatchWithoutCaseAndKeepTheirSpelling) {
  env::set("KntEnvTest", "one");
  EXPECT_EQ(env::get("KNTENVTEST"), "one");
  EXPECT_EQ(env::get("kntenvtest"), "one");

  env::set("KNTENVTEST", "two");  // replaces the existing variable under its own spelling
  ASSERT_NE(std::getenv("KntEnvTest"), nullptr);
  EXPECT_STREQ(std::getenv("KntEnvTest"), "two");
  EXPECT_EQ(std::getenv("KNTENVTEST"), nullptr);

  bool listed = false;
  for (const auto& [name, value] : env::all()) listed |= name == "KntEnvTest" && value == "two";
  EXPECT_TRUE(listed);

  env::unset("kntENVtest");
  EXPECT_EQ(env::get("KntEnvTest"), std::nullopt);
  EXPECT_EQ(std::getenv("KntEnvTest"), nullptr);
}

TEST_F(Environment, UnsetRemovesEverySpellingTheHostHolds) {
  ::setenv("KntEnvTest", "a", 1);
  ::setenv("KNTENVTEST", "b", 1);
  EXPECT_EQ(env::get("KNTENVTEST"), "b");  // the exact spelling first
  env::unset("kntenvtest");
  EXPECT_EQ(std::getenv("KntEnvTest"), nullptr);
  EXPECT_EQ(std::getenv("KNTENVTEST"), nullptr);
}

TEST_F(Environment, BadNamesAreIgnored) {
  env::set("", "x");
  env::set("KNT=ENV", "x");
  EXPECT_EQ(env::get("KNT"), std::nullopt);
  EXPECT_EQ(env::get(""), std::nullopt);
}

TEST_F(Environment, ExpandsKnownNamesAndLeavesTheRest) {
  env::set("KNT_ENV_A", "C:\\Alpha");
  env::set("KNT_ENV_B", "");
  struct Row {
    const char* input;
    const char* expected;
  };
  const Row rows[] = {
      {"%KNT_ENV_A%\\x", "C:\\Alpha\\x"},
      {"%knt_env_a%", "C:\\Alpha"},
      {"[%KNT_ENV_B%]", "[]"},
      {"%KNT_ENV_UNKNOWN%\\x", "%KNT_ENV_UNKNOWN%\\x"},
      {"100%", "100%"},
      {"%", "%"},
      {"%%", "%%"},
      {"50% of %KNT_ENV_A%", "50% of C:\\Alpha"},  // " of " is tried as a name first
      {"%KNT_ENV_UNKNOWN%KNT_ENV_A%", "%KNT_ENV_UNKNOWNC:\\Alpha"},
      {"%KNT_ENV_A%%KNT_ENV_A%", "C:\\AlphaC:\\Alpha"},
      {"no references", "no references"},
      {"%KNT_ENV_A", "%KNT_ENV_A"},
  };
  for (const auto& row : rows) EXPECT_EQ(env::expand(row.input), row.expected) << row.input;
}

TEST_F(Environment, SeedsTheWindowsVariablesFromTheMachine) {
  ScratchMachine scratch(nlohmann::json{{"user_name", "Alice"}, {"computer_name", "DESK-7"}});
  const std::pair<const char*, const char*> expected[] = {
      {"SystemRoot", "C:\\Windows"},
      {"WINDIR", "C:\\Windows"},
      {"SystemDrive", "C:"},
      {"TEMP", "C:\\Users\\Alice\\AppData\\Local\\Temp"},
      {"tmp", "C:\\Users\\Alice\\AppData\\Local\\Temp"},
      {"USERPROFILE", "C:\\Users\\Alice"},
      {"LOCALAPPDATA", "C:\\Users\\Alice\\AppData\\Local"},
      {"APPDATA", "C:\\Users\\Alice\\AppData\\Roaming"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"PUBLIC", "C:\\Users\\Public"},
      {"PROCESSOR_ARCHITECTURE", "AMD64"},
      {"COMPUTERNAME", "DESK-7"},
      {"USERNAME", "Alice"},
      {"HOMEPATH", "\\Users\\Alice"},
      {"OS", "Windows_NT"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(env::get(name), value) << name;
  EXPECT_EQ(env::get("PROCESSOR_ARCHITEW6432"), std::nullopt);
  for (const char* folder : {"C:\\Users\\Alice\\AppData\\Local\\Temp", "C:\\Users\\Public",
                             "C:\\Program Files\\Common Files", "C:\\ProgramData"}) {
    EXPECT_TRUE(std::filesystem::is_directory(scratch.host(folder))) << folder;
  }
  EXPECT_EQ(env::expand("%TEMP%\\setup.log"), "C:\\Users\\Alice\\AppData\\Local\\Temp\\setup.log");
}

TEST_F(Environment, SeedingKeepsPresentValuesButNotHostPaths) {
  ScratchMachine scratch;
  env::set("USERNAME", "Bob");
  env::set("TEMP", "/tmp");
  env::set("TMP", "D:\\Scratch");
  ASSERT_TRUE(env::seed_from_machine(scratch.machine()));
  EXPECT_EQ(env::get("USERNAME"), "Bob");
  EXPECT_EQ(env::get("TMP"), "D:\\Scratch");
  const std::string user = scratch.machine().settings().user_name;
  EXPECT_EQ(env::get("TEMP"), "C:\\Users\\" + user + "\\AppData\\Local\\Temp");
}

TEST_F(Environment, ThirtyTwoBitProcessesSeeTheirOwnProgramFiles) {
  ScratchMachine scratch;
  platform::registry::set_process_is_32bit(true);
  const auto seeded = env::seed_from_machine(scratch.machine());
  platform::registry::set_process_is_32bit(false);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(env::get("ProgramFiles"), "C:\\Program Files (x86)");
  EXPECT_EQ(env::get("CommonProgramFiles"), "C:\\Program Files (x86)\\Common Files");
  EXPECT_EQ(env::get("ProgramW6432"), "C:\\Program Files");
  EXPECT_EQ(env::get("PROCESSOR_ARCHITECTURE"), "x86");
  EXPECT_EQ(env::get("PROCESSOR_ARCHITEW6432"), "AMD64");

  ASSERT_TRUE(env::seed_from_machine(scratch.machine()));  // a 64-bit child of that process
  EXPECT_EQ(env::get("ProgramFiles"), "C:\\Program Files");
  EXPECT_EQ(env::get("PROCESSOR_ARCHITECTURE"), "AMD64");
  EXPECT_EQ(env::get("PROCESSOR_ARCHITEW6432"), std::nullopt);
}

// Path as Windows builds it for a new process: the system Path, then the user's, each
// REG_EXPAND_SZ value expanded; without a system value, the one Windows is installed with.
TEST_F(Environment, PathIsBuiltFromTheRegistry) {
  namespace reg = platform::registry;
  const reg::KeyPath system{reg::Root::LocalMachine, std::string(env::kSystemEnvironmentKey)};
  const reg::KeyPath user{reg::Root::CurrentUser, "Environment"};
  struct Row {
    std::optional<reg::Value> system_path;
    std::optional<reg::Value> user_path;
    const char* expected;
  };
  const Row rows[] = {
      {reg::Value::string("%SystemRoot%\\system32;C:\\Tools;", reg::Type::ExpandSz),
       reg::Value::string("%USERPROFILE%\\bin", reg::Type::ExpandSz),
       "C:\\Windows\\system32;C:\\Tools;C:\\Users\\Alice\\bin"},
      {reg::Value::string("%SystemRoot%\\system32", reg::Type::Sz), reg::Value::string("D:\\Bin"),
       "%SystemRoot%\\system32;D:\\Bin"},
      {reg::Value::string("C:\\Tools"), reg::Value::string(""), "C:\\Tools"},
      {std::nullopt, std::nullopt,
       "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\"},
      {std::nullopt, reg::Value::string("C:\\Users\\Alice\\bin"),
       "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\System32\\Wbem;"
       "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\;C:\\Users\\Alice\\bin"},
  };
  ScratchMachine scratch(nlohmann::json{{"user_name", "Alice"}, {"elevated", true}});
  for (const Row& row : rows) {
    ASSERT_TRUE(reg::create_key(system));
    ASSERT_TRUE(reg::create_key(user));
    (void)reg::delete_value(system, "Path");
    (void)reg::delete_value(user, "Path");
    if (row.system_path) {
      ASSERT_TRUE(reg::set_value(system, "Path", *row.system_path));
    }
    if (row.user_path) {
      ASSERT_TRUE(reg::set_value(user, "Path", *row.user_path));
    }
    env::unset("Path");
    ASSERT_TRUE(env::seed_from_machine(scratch.machine()));
    EXPECT_EQ(env::get("Path"), row.expected);
  }
  // A program that has a Path keeps it: a child inherits its parent's, whatever the registry
  // says by now.
  env::set("Path", "C:\\Parent");
  ASSERT_TRUE(env::seed_from_machine(scratch.machine()));
  EXPECT_EQ(env::get("PATH"), "C:\\Parent");
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A registry Path longer than one variable holds (32,767 characters with the null): the Path a
// program gets is its entries in order, each whole (a quoted entry with its ';' too), and an
// entry that does not fit into what the earlier ones left is passed over with a debug line
// instead of ending the Path there, so the entries after it, System32 and Git's, stay.
TEST_F(Environment, ALongPathKeepsWholeEntriesAndPassesOverOnesThatDoNotFit) {
  namespace reg = platform::registry;
  const reg::KeyPath system{reg::Root::LocalMachine, std::string(env::kSystemEnvironmentKey)};
  const std::string huge = "C:\\" + std::string(40000, 'h');
  const std::string filler = "C:\\" + std::string(32737, 'f');  // 32,740 characters
  const std::string quoted = "\"C:\\quoted;" + std::string(30, 'q') + "\"";
  const std::string git = "C:\\Program Files\\Git\\cmd";
  struct Row {
    const char* what;
    std::string system_path;
    std::string expected;
    const char* left_out;  // the debug line's count and first entry's length, or nullptr
  };
  const Row rows[] = {
      {"a first entry longer than a variable", huge + ";C:\\Windows\\system32;C:\\Windows",
       "C:\\Windows\\system32;C:\\Windows", "1 of its entries do not fit and are left out, the first of 40003"},
      {"a quoted entry with a ';' across the limit", filler + ";" + quoted + ";C:\\after",
       filler + ";C:\\after", "1 of its entries do not fit and are left out, the first of 42"},
      {"Git's folder after a long entry", "C:\\Windows\\system32;" + huge + ";" + git,
       "C:\\Windows\\system32;" + git, "1 of its entries do not fit"},
      {"an entry of exactly what a variable holds", "C:\\" + std::string(32763, 'e'),
       "C:\\" + std::string(32763, 'e'), nullptr},
      {"an entry one character longer", "C:\\" + std::string(32764, 'e') + ";C:\\Windows",
       "C:\\Windows", "1 of its entries do not fit and are left out, the first of 32767"},
      {"a quoted entry with a ';' in a Path that fits", "C:\\a;\"C:\\b;c\";D:\\d",
       "C:\\a;\"C:\\b;c\";D:\\d", nullptr},
      // A quote without a closing partner is an ordinary character: it costs no entry after it.
      {"a stray quote first", "\"C:\\odd;C:\\Windows\\system32;" + huge + ";" + git,
       "\"C:\\odd;C:\\Windows\\system32;" + git, "1 of its entries do not fit"},
      {"a stray quote after System32", "C:\\Windows\\system32;C:\\o\"dd;" + huge + ";" + git,
       "C:\\Windows\\system32;C:\\o\"dd;" + git, "1 of its entries do not fit"},
      {"a quoted entry with a ';', then a stray quote",
       quoted + ";C:\\stray\";" + huge + ";" + git, quoted + ";C:\\stray\";" + git,
       "1 of its entries do not fit"},
  };
  ScratchMachine scratch;
  ASSERT_TRUE(reg::create_key(system));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(reg::set_value(system, "Path", reg::Value::string(row.system_path)));
    const size_t logged = read_text(scratch.root() / "debug.log").size();
    env::unset("Path");
    ASSERT_TRUE(env::seed_from_machine(scratch.machine()));
    EXPECT_EQ(env::get("Path"), row.expected);
    const std::string debug = read_text(scratch.root() / "debug.log").substr(logged);
    if (row.left_out) {
      EXPECT_NE(debug.find(row.left_out), std::string::npos) << debug;
    } else {
      EXPECT_EQ(debug.find("Path"), std::string::npos) << debug;
    }
  }
}

// The debug line quotes at most 80 bytes of the entry it names, also when the entry begins with
// bytes that continue a character (no character begins before them): a variable the Path names
// may hold any bytes.
TEST_F(Environment, TheLeftOutEntryIsQuotedShortWhateverItsBytes) {
  namespace reg = platform::registry;
  const reg::KeyPath system{reg::Root::LocalMachine, std::string(env::kSystemEnvironmentKey)};
  const std::string entries[] = {
      std::string(40000, '\x80'),
      "\xA4" + std::string(40000, 'h'),
      std::string(79, 'a') + "\xC3\xA4" + std::string(40000, 'h'),  // ä across byte 80
  };
  ScratchMachine scratch;
  ASSERT_TRUE(reg::create_key(system));
  ASSERT_TRUE(reg::set_value(system, "Path",
                             reg::Value::string("%KNT_ENV_A%;C:\\Windows\\system32",
                                                reg::Type::ExpandSz)));
  for (const std::string& entry : entries) {
    ::setenv("KNT_ENV_A", entry.c_str(), 1);
    const size_t logged = read_text(scratch.root() / "debug.log").size();
    env::unset("Path");
    ASSERT_TRUE(env::seed_from_machine(scratch.machine()));
    EXPECT_EQ(env::get("Path"), "C:\\Windows\\system32");
    const std::string debug = read_text(scratch.root() / "debug.log").substr(logged);
    const size_t begins = debug.find("beginning \"");
    const size_t ends = debug.find("\"; the entries kept");
    ASSERT_NE(begins, std::string::npos) << debug.substr(0, 400);
    ASSERT_NE(ends, std::string::npos) << debug.substr(0, 400);
    // Each ill-formed byte is shown as \xNN: 80 bytes at most 320 characters.
    EXPECT_LE(ends - begins - 11, 320u) << debug.substr(0, 400);
    EXPECT_EQ(debug.find("\\xC3"), std::string::npos) << "a character cut in two";
  }
}

// The host's PATH is no Windows Path: the Windows calls do not see it, seeding treats it as
// missing, and it stays as it was for the host side of the process.
TEST_F(Environment, TheHostPathStaysBesideTheWindowsPath) {
  const char* before = std::getenv("PATH");
  const std::string host = before ? before : "/usr/bin:/bin";
  ::setenv("PATH", host.c_str(), 1);
  {
    ScratchMachine scratch;
    env::unset("Path");
    EXPECT_EQ(env::get("Path"), std::nullopt);
    ASSERT_TRUE(env::seed_from_machine(scratch.machine()));
    ASSERT_TRUE(env::get("path"));
    EXPECT_TRUE(env::get("path")->starts_with("C:\\Windows\\system32;")) << *env::get("path");
    env::set("PATH", "C:\\Mine");  // a Windows program's PATH is its Path
    EXPECT_EQ(env::get("Path"), "C:\\Mine");
    EXPECT_STREQ(std::getenv("PATH"), host.c_str());
    bool listed = false;
    for (const auto& [name, value] : env::all()) listed |= name == "PATH";
    EXPECT_FALSE(listed) << "the host's PATH is not a Windows variable";
    const auto host_side = env::host_variables();
    EXPECT_EQ(host_side, (std::vector<std::pair<std::string, std::string>>{{"PATH", host}}));
    env::unset("PATH");
    EXPECT_EQ(env::get("Path"), std::nullopt);
    EXPECT_STREQ(std::getenv("PATH"), host.c_str());
  }
  EXPECT_STREQ(std::getenv("PATH"), host.c_str());
}

}  // namespace
