// Services: creation, the pending states of start and stop, the errors of the Service Control
// Manager and a machine start.
#include "platform/services.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace platform::services {
namespace {

using knt::test::ScratchMachine;

// Each start or stop of this service reports pending_queries pending states to query_status before
// it settles, and each pending report carries a 500 ms wait hint.
Service demand(const char* name, uint32_t pending_queries = 2) {
  Service s;
  s.name = name;
  s.display_name = std::string(name) + " service";
  s.pending_queries = pending_queries;
  s.wait_hint_ms = 500;
  return s;
}

// With pending_queries 2, each query_status moves the service on: two StartPending reports with
// checkpoint 1 first, then Running with a wait hint of 0. Names match without case.
TEST(Services, StartAndStopPassThroughPendingStates) {
  ScratchMachine machine;
  ASSERT_TRUE(create(demand("CorvantaSvc")).ok());
  ASSERT_TRUE(start("corvantasvc").ok());
  auto first = query_status("CORVANTASVC");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->state, State::StartPending);
  EXPECT_EQ(first->checkpoint, 1u);
  EXPECT_EQ(first->wait_hint_ms, 500u);
  EXPECT_EQ(query_status("CorvantaSvc")->state, State::StartPending);
  auto running = query_status("CorvantaSvc");
  EXPECT_EQ(running->state, State::Running);
  EXPECT_EQ(running->wait_hint_ms, 0u);
  EXPECT_EQ(start("CorvantaSvc").code(), win32::kServiceAlreadyRunning);

  ASSERT_TRUE(stop("CorvantaSvc").ok());
  // A second stop made while the service is StopPending cannot be accepted; a stop made once it is
  // Stopped fails as not active.
  EXPECT_EQ(stop("CorvantaSvc").code(), kServiceCannotAcceptCtrl);
  EXPECT_EQ(query_status("CorvantaSvc")->state, State::StopPending);
  EXPECT_EQ(query_status("CorvantaSvc")->state, State::StopPending);
  EXPECT_EQ(query_status("CorvantaSvc")->state, State::Stopped);
  EXPECT_EQ(stop("CorvantaSvc").code(), win32::kServiceNotActive);
  // Listing does not move anything on.
  ASSERT_TRUE(start("CorvantaSvc").ok());
  // After start and before any query_status the checkpoint is 0, and find and list leave it there.
  EXPECT_EQ(find("CorvantaSvc")->status.state, State::StartPending);
  EXPECT_EQ(list()->front().status.checkpoint, 0u);
}

TEST(Services, HangingAndFailingServices) {
  ScratchMachine machine;
  // With pending_queries 0, the behaviour set next decides the outcome. Hangs never settles: every
  // query keeps it StartPending, adds 1 to the checkpoint and carries the 2000 ms hint in place of
  // 500. Fails is Stopped at its first query, with kProcessAborted as its exit code.
  ASSERT_TRUE(create(demand("Hangs", 0)).ok());
  ASSERT_TRUE(create(demand("Fails", 0)).ok());
  ASSERT_TRUE(set_behaviour("Hangs", StartBehaviour::Hangs, 0, 2000).ok());
  ASSERT_TRUE(set_behaviour("Fails", StartBehaviour::Fails, 0, 100).ok());
  ASSERT_TRUE(start("Hangs").ok());
  ASSERT_TRUE(start("Fails").ok());
  for (int i = 1; i <= 5; ++i) {
    auto status = query_status("Hangs");
    EXPECT_EQ(status->state, State::StartPending);
    EXPECT_EQ(status->checkpoint, static_cast<uint32_t>(i));
    EXPECT_EQ(status->wait_hint_ms, 2000u);
  }
  auto failed = query_status("Fails");
  EXPECT_EQ(failed->state, State::Stopped);
  EXPECT_EQ(failed->exit_code, kProcessAborted);
}

TEST(Services, TheManagersErrors) {
  ScratchMachine machine;
  EXPECT_EQ(query_status("Nope").code(), win32::kServiceDoesNotExist);
  EXPECT_EQ(start("Nope").code(), win32::kServiceDoesNotExist);
  EXPECT_EQ(remove("Nope").code(), win32::kServiceDoesNotExist);
  ASSERT_TRUE(create(demand("Svc")).ok());
  // Names are unique without regard to case, so "SVC" collides with "Svc"; a backslash makes a
  // name invalid.
  EXPECT_EQ(create(demand("SVC")).code(), kServiceExists);
  EXPECT_EQ(create(demand("a\\b")).code(), win32::kInvalidName);
  ASSERT_TRUE(set_start_type("Svc", StartType::Disabled).ok());
  EXPECT_EQ(start("Svc").code(), kServiceDisabled);
  ASSERT_TRUE(remove("Svc").ok());
  EXPECT_EQ(find("Svc").code(), win32::kServiceDoesNotExist);
}

TEST(Services, ChangesNeedAnAdministratorButQueriesDoNot) {
  ScratchMachine machine;
  Service running = demand("Running");
  running.status.state = State::Running;
  ASSERT_TRUE(create(running).ok());
  // Dropping elevation blocks create and stop, while query_status still answers and leaves the
  // Running state as it is.
  machine.set("elevated", false);
  EXPECT_EQ(create(demand("Other")).code(), win32::kAccessDenied);
  EXPECT_EQ(stop("Running").code(), win32::kAccessDenied);
  EXPECT_EQ(query_status("Running")->state, State::Running);
}

TEST(Services, ABootRunsTheAutomaticServices) {
  ScratchMachine machine;
  Service automatic = demand("Auto");
  automatic.start_type = StartType::Auto;
  Service manual = demand("Manual");
  manual.status.state = State::Running;
  ASSERT_TRUE(create(automatic).ok());
  ASSERT_TRUE(create(manual).ok());
  // boot brings Auto services to Running and leaves the rest Stopped, even one created as Running.
  ASSERT_TRUE(boot().ok());
  EXPECT_EQ(find("Auto")->status.state, State::Running);
  EXPECT_EQ(find("Manual")->status.state, State::Stopped);
  // State names are upper case with underscores, and the parsers ignore case.
  EXPECT_EQ(state_name(State::StartPending), "START_PENDING");
  EXPECT_EQ(parse_start_type("AUTO"), StartType::Auto);
  EXPECT_EQ(parse_behaviour("hangs"), StartBehaviour::Hangs);
  EXPECT_FALSE(parse_behaviour("sometimes").has_value());
}

}  // namespace
}  // namespace platform::services
