#include "platform/env.h"

#include <cstdlib>
#include <filesystem>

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

}  // namespace
