// The current-user registration probes after the elevated step, on the fake clock.
#include <algorithm>
#include <chrono>

#include "platform/call_record.h"
#include "route_fixture.h"
#include "support/fake_clock.h"

namespace lumivane_lib::ai_tools::claude {
namespace {

namespace store = platform::package_store;
using std::chrono::milliseconds;

// Adds a fake clock to the route fixture so retry waits can be counted as recorded sleeps, and
// counts log lines that contain a given part anywhere.
class RegistrationProbeTest : public test::RouteFixture {
 protected:
  // Matches part at any position, not only as a prefix; each matching line adds one through the
  // bool.
  size_t count(std::string_view part) const {
    size_t n = 0;
    for (const std::string& line : log_.messages()) n += line.find(part) != std::string::npos;
    return n;
  }
  size_t sleeps_of(milliseconds length) {
    auto sleeps = clock_->sleeps();
    return static_cast<size_t>(std::count(sleeps.begin(), sleeps.end(), length));
  }

  knt::test::ScopedFakeClock clock_;
};

// With no registration, two passes of 10 attempts give 20 probe lines; each pass waits 2000 ms
// before attempts 2 to 10, 18 waits in all, and one failed re-registration sits between the
// passes, before the timeout line.
TEST_F(RegistrationProbeTest, NoneFoundRunsTwentyAttemptsWithOneReregistration) {
  probe_current_user_registration("op-1", "C:\\Task\\Claude\\Claude.msix");
  EXPECT_EQ(count("ai_tools claude_current_user_probe context=op-1 pass="), 20u) << log_.text();
  EXPECT_EQ(count("registered=false healthy=false version=none status_issues=none"), 20u);
  EXPECT_EQ(count("pass=2/2 attempt=10/10"), 1u);
  EXPECT_EQ(count("ai_tools claude_current_user_probe_retry_wait context=op-1"), 18u);
  EXPECT_EQ(count("next_attempt=2 wait_ms=2000"), 2u);
  EXPECT_EQ(sleeps_of(milliseconds(2000)), 18u);
  EXPECT_EQ(count("ai_tools claude_retry_current_user_registration context=op-1 "
                  "package=C:\\Task\\Claude\\Claude.msix"), 1u);
  EXPECT_EQ(count("ai_tools claude_retry_current_user_registration_failed context=op-1 error="), 1u);
  EXPECT_EQ(count("corvanta_helper claude_registration_timeout action=continue_reboot_may_be_required"), 1u);
  // The re-registration sits between the passes.
  const auto lines = log_.messages();
  // The line just before the re-registration must be the last attempt of the first pass.
  const auto retry = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("ai_tools claude_retry_current_user_registration ");
  });
  ASSERT_NE(retry, lines.end());
  EXPECT_NE((retry - 1)->find("pass=1/2 attempt=10/10"), std::string::npos) << *(retry - 1);
  auto calls = platform::calls::list({.standin = "powershell.exe", .function = "reregistration"});
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->size(), 1u);
}

// A registered package ends probing at the first attempt with no wait; of two registrations whose
// names differ only in case, the logged version is 1.0.3300.0.
TEST_F(RegistrationProbeTest, ARegisteredPackageEndsTheProbesAtOnceHealthyOrNot) {
  ASSERT_TRUE(store::add_registration({.name = "Claude", .version = {1, 0, 3218, 0}}));
  ASSERT_TRUE(store::add_registration({.name = "claude", .version = {1, 0, 3300, 0}}));
  probe_current_user_registration("op-2", "C:\\Task\\Claude\\Claude.msix");
  EXPECT_EQ(count("ai_tools claude_current_user_probe context=op-2 pass=1/2 attempt=1/10 registered=true "
                  "healthy=true version=1.0.3300.0 status_issues=none"), 1u) << log_.text();
  EXPECT_EQ(count("claude_current_user_probe"), 1u);
  EXPECT_EQ(sleeps_of(milliseconds(2000)), 0u);

  // Marking it Disabled makes it unhealthy, which is logged with its status issues, yet probing
  // still stops after one attempt: op-3 has just those two lines.
  ASSERT_TRUE(store::set_status("claude", std::nullopt, store::StatusProperty::Disabled, true));
  probe_current_user_registration("op-3", "C:\\Task\\Claude\\Claude.msix");
  EXPECT_EQ(count("context=op-3 pass=1/2 attempt=1/10 registered=true healthy=false"), 1u) << log_.text();
  EXPECT_EQ(count("ai_tools claude_current_user_registered_but_unhealthy context=op-3 pass=1/2 attempt=1 "
                  "status_issues=Disabled=true"), 1u) << log_.text();
  EXPECT_EQ(count("context=op-3"), 2u);
  EXPECT_EQ(sleeps_of(milliseconds(2000)), 0u);
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::claude
