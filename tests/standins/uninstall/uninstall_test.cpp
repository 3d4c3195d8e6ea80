// Uninstall.exe stand-in: records its words under "start" and exits with the machine's code.
#include <gtest/gtest.h>

#include "platform/call_record.h"
#include "support/standin_harness.h"

namespace {

constexpr const char* kProgram =
    "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\Uninstall.exe";

TEST(Uninstall, RecordsItsWordsAndExitsWithTheConfiguredCode) {
  knt::test::ScratchMachine machine;
  knt::test::place_file(machine, KNT_UNINSTALL_EXE, kProgram);
  auto plain = knt::test::start_program(kProgram, "");
  EXPECT_EQ(knt::test::wait_for_exit(plain), 0u);
  // Set between the two runs: the first, plain run exits 0 without it, and only the later run
  // takes 2.
  machine.set("standins", {{"uninstall", {{"exit_code", 2}}}});
  // The quoted part keeps its space and arrives as one word, as the second record shows.
  auto silent = knt::test::start_program(kProgram, "/S \"--reason=moved away\"");
  EXPECT_EQ(knt::test::wait_for_exit(silent), 2u);

  auto calls = platform::calls::list({.standin = "Uninstall.exe"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ(platform::calls::format((*calls)[0]), "start()");
  EXPECT_EQ((*calls)[1].arguments, nlohmann::json::array({"/S", "--reason=moved away"}));
}

}  // namespace
