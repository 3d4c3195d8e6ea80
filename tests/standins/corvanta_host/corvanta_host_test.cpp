// Corvanta-host.exe stand-in: records its words under "start" and exits with the machine's code.
#include <gtest/gtest.h>

#include "platform/call_record.h"
#include "platform/windows.h"
#include "support/standin_harness.h"

namespace {

constexpr const char* kProgram =
    "C:\\Users\\User\\AppData\\Local\\Programs\\Corvanta\\Corvanta-host.exe";

TEST(CorvantaHost, RecordsItsWordsAndExitsWithTheConfiguredCode) {
  knt::test::ScratchMachine machine;
  knt::test::place_file(machine, KNT_CORVANTA_HOST_EXE, kProgram);
  auto first = knt::test::start_program(kProgram, "--port 8700");
  EXPECT_EQ(knt::test::wait_for_exit(first), 0u);
  machine.set("standins", {{"corvanta_host", {{"exit_code", 5}}}});
  auto second = knt::test::start_program(kProgram, "");
  EXPECT_EQ(knt::test::wait_for_exit(second), 5u);

  auto calls = platform::calls::list({.standin = "Corvanta-host.exe"});
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ(platform::calls::format((*calls)[0]), "start(\"--port\", \"8700\")");
  EXPECT_EQ(platform::calls::format((*calls)[1]), "start()");
  EXPECT_EQ((*calls)[0].module, kProgram);
  // The host process shows no window of its own.
  EXPECT_TRUE(platform::windows::enumerate()->empty());
}

}  // namespace
