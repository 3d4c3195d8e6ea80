// The stand-ins' call record: order, filters, argument forms, and the two-process case.
#include "platform/call_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch_machine.h"

namespace platform::calls {
namespace {

using knt::test::ScratchMachine;
using Json = nlohmann::json;

// Checks the call record shared by the machine: calls written with record come back from list in
// id order with their pid, module and JSON arguments. list filters by standin name, without case,
// and by function, and format renders a call as name(arguments). Invalid UTF-8 is replaced rather
// than refused, clear empties the record, and a forked child's call lands in the same record under
// the child's pid.
TEST(CallRecord, CallsComeBackInOrderWithTheirArguments) {
  ScratchMachine machine;
  ASSERT_TRUE(record("pqstat.dll", "stat_unionid", Json::array({29500}), "C:\\P\\pqstat.dll").ok());
  ASSERT_TRUE(record("Corvanta.exe", "start", Json::array({"install_codex"})).ok());
  ASSERT_TRUE(
      record("PQSTAT.DLL", "stat_http_post", Json::array({"http://x/api", nullptr, 0, 1})).ok());

  auto all = list();
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_EQ(all->size(), 3u);
  EXPECT_LT((*all)[0].id, (*all)[1].id);
  EXPECT_LT((*all)[1].id, (*all)[2].id);
  // The optional fourth argument of record becomes the call's module.
  EXPECT_EQ((*all)[0].module, "C:\\P\\pqstat.dll");
  EXPECT_EQ((*all)[0].pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ((*all)[1].arguments, Json::array({"install_codex"}));
  EXPECT_TRUE((*all)[2].arguments[1].is_null());

  auto stats = list({.standin = "pqstat.dll"});
  ASSERT_TRUE(stats.ok());
  ASSERT_EQ(stats->size(), 2u);  // the standin name matches without case
  // Null and number arguments print in JSON form, and strings print quoted.
  EXPECT_EQ(format((*stats)[1]), "stat_http_post(\"http://x/api\", null, 0, 1)");
  EXPECT_EQ(list({.standin = "pqstat.dll", .function = "stat_unionid"})->size(), 1u);
  EXPECT_TRUE(list({.function = "stat_init"})->empty());
}

TEST(CallRecord, InvalidUtf8IsKeptReplacedInsteadOfFailing) {
  ScratchMachine machine;
  ASSERT_TRUE(
      record("pqstat.dll", "stat_install_addr", Json::array({std::string("h\xff\xfe"), 8100}))
          .ok());
  auto calls = list();
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 1u);
  // Each of the two invalid bytes becomes its own replacement character.
  EXPECT_EQ((*calls)[0].arguments[0], "h\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ((*calls)[0].arguments[1], 8100);
}

TEST(CallRecord, ClearForgetsEverythingAndAFreshMachineHasNoCalls) {
  ScratchMachine machine;
  EXPECT_TRUE(list()->empty());
  ASSERT_TRUE(record("quillop.dll", "IsOSWin7", Json::array()).ok());
  EXPECT_EQ(format(list()->at(0)), "IsOSWin7()");
  ASSERT_TRUE(clear().ok());
  EXPECT_TRUE(list()->empty());
}

TEST(CallRecord, TwoProcessesRecordIntoOneMachine) {
  ScratchMachine machine;
  ASSERT_TRUE(record("Corvanta.exe", "start", Json::array()).ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit skips the destructors and exit handlers, so the parent's ScratchMachine is left for
    // the parent to tear down.
    const bool ok = record("Uninstall.exe", "start", Json::array({"/S"})).ok();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto calls = list();
  ASSERT_TRUE(calls.ok());
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[1].standin, "Uninstall.exe");
  // The record keeps the pid of the process that wrote each call.
  EXPECT_EQ((*calls)[1].pid, static_cast<uint32_t>(child));
}

}  // namespace
}  // namespace platform::calls
