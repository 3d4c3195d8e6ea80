// Lua_SCM against the machine's services: starting and stopping through the pending states,
// services that do not exist, hang or fail, and a standard user's token. The polling sleeps on
// the fake clock, so the bound on a hanging service is checked exactly.
#include <chrono>

#include "kntscriptengine/operation_limits.h"
#include "ops_test_fixture.h"
#include "platform/services.h"
#include "support/fake_clock.h"

namespace kntsetup::test {
namespace {

namespace services = platform::services;
using services::State;
using std::chrono::milliseconds;

class ServiceOperationTest : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    // With pending queries and a wait hint set, starting and stopping pass through pending states
    // that Lua_SCM has to poll through, sleeping on the fake clock.
    ASSERT_TRUE(services::create({.name = "CorvantaSvc",
                                  .display_name = "Corvanta Service",
                                  .binary_path = "C:\\Corvanta\\svc.exe",
                                  .pending_queries = 3,
                                  .wait_hint_ms = 2000})
                    .ok());
  }
  void TearDown() override {
    // The shared wait limits are restored so the two-minute service_wait set below does not carry
    // into later tests.
    script::operation_wait_limits() = script::OperationWaitLimits{};
    OperationTest::TearDown();
  }

  State state() { return services::find("CorvantaSvc")->status.state; }

  knt::test::ScopedFakeClock clock_;
};

TEST_F(ServiceOperationTest, StartAndStopWaitThroughThePendingStates) {
  // The service name and the action word are matched regardless of case: 'corvantasvc', 'Start',
  // 'start', 'STOP' and 'stop' all work.
  EXPECT_EQ(Run("return Lua_SCM('corvantasvc', 'Start')"), "true");
  EXPECT_EQ(state(), State::Running);
  EXPECT_GE(clock_->total_slept(), milliseconds(2000)) << "it slept the wait hints";
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'start')"), "true") << "already running";
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'STOP')"), "true");
  EXPECT_EQ(state(), State::Stopped);
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'stop')"), "true") << "already stopped";
}

TEST_F(ServiceOperationTest, UnknownActionsFailAndMissingServicesAreDone) {
  // Both an unknown action and a missing action return false and leave the service stopped.
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'restart')"), "false");
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc')"), "false");
  EXPECT_EQ(state(), State::Stopped);
  EXPECT_NE(machine_file("debug.log").find("Unknow Error in fun:Lua_SCM"), std::string::npos);
  // A service that does not exist counts as done for any action, even a bogus one.
  EXPECT_EQ(Run("return Lua_SCM('NoSuchService', 'start')"), "true");
  EXPECT_EQ(Run("return Lua_SCM('NoSuchService', 'bogus')"), "true");
}

TEST_F(ServiceOperationTest, AHangingServiceEndsTheWaitAtTheBound) {
  // The service now stays in StartPending, so only service_wait ends the poll.
  ASSERT_TRUE(services::set_behaviour("CorvantaSvc", services::StartBehaviour::Hangs, 3, 2000).ok());
  script::operation_wait_limits().service_wait = std::chrono::minutes(2);
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'start')"), "false");
  EXPECT_EQ(state(), State::StartPending);
  EXPECT_GE(clock_->total_slept(), std::chrono::minutes(2));
  // The final sleep can overshoot the bound by at most one wait hint of 2000 ms.
  EXPECT_LE(clock_->total_slept(), std::chrono::minutes(2) + milliseconds(2000));
}

TEST_F(ServiceOperationTest, AServiceThatFailsToStartIsAFailure) {
  ASSERT_TRUE(services::set_behaviour("CorvantaSvc", services::StartBehaviour::Fails, 2, 500).ok());
  // The failure is seen while polling, well before the bound.
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'start')"), "false");
  EXPECT_EQ(state(), State::Stopped);
  EXPECT_LT(clock_->total_slept(), std::chrono::minutes(1)) << "no waiting for the bound";
}

TEST_F(ServiceOperationTest, AStandardUserCannotOpenTheServiceForControl) {
  // Without elevation the existing service cannot be opened for control, so the start fails. A
  // missing service still counts as done.
  machine_.set("elevated", false);
  EXPECT_EQ(Run("return Lua_SCM('CorvantaSvc', 'start')"), "false");
  EXPECT_EQ(state(), State::Stopped);
  EXPECT_NE(machine_file("debug.log").find("OpenService failed!"), std::string::npos);
  EXPECT_EQ(Run("return Lua_SCM('NoSuchService', 'start')"), "true");
}

}  // namespace
}  // namespace kntsetup::test
