// The netsh stand-in: the firewall commands of the install script, run as the script runs them,
// end up in the machine's firewall table; anything else fails with netsh's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/firewall.h"
#include "standins/standin_runner.h"
#include "support/scratch_machine.h"

namespace {

namespace fw = platform::firewall;
using knt::test::run_standin;
using knt::test::ScratchMachine;

constexpr const char* kNetsh = "C:\\Windows\\system32\\netsh.exe";
// Two programs share the rule name Corvanta, so only the program field tells their rules apart.
const std::string kProgram = "C:\\Program Files (x86)\\Corvanta\\Corvanta.exe";
const std::string kHost = "C:\\Program Files (x86)\\Corvanta\\Corvanta-host.exe";

// Adds double quotes without escaping anything; it is needed because both paths contain spaces.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The command texts of the install script, behind the program's own name.
std::string delete_command() { return "advfirewall firewall delete rule name=" + quoted("Corvanta"); }
// A non-empty tail gives an inbound rule with that tail before the profile. For example,
// "protocol=TCP" ends "action=allow protocol=TCP profile=public,private". An empty tail gives
// dir=out and a single space before profile=.
std::string add_command(const std::string& program, const char* tail) {
  return "advfirewall firewall add rule name=" + quoted("Corvanta") + " dir=" +
         (std::string(tail).empty() ? "out" : "in") + " program=" + quoted(program) +
         " action=allow " + tail + (std::string(tail).empty() ? "" : " ") + "profile=public,private";
}

knt::test::StandinRun netsh(const std::string& arguments) {
  return run_standin(kNetsh, std::string("netsh.exe ") + arguments);
}

class Netsh : public ::testing::Test {
 protected:
  void SetUp() override { knt::test::install_standins(machine_); }
  ScratchMachine machine_;
};

TEST_F(Netsh, TheInstallScriptsRulesLandInTheFirewallTable) {
  // Each round deletes first, so the second round's delete removes the first round's three rules
  // and only three remain. The very first delete finds nothing and fails, which is why its result
  // is discarded.
  for (int run = 0; run < 2; ++run) {  // a second install replaces the rules
    (void)netsh(delete_command());
    for (const char* tail : {"protocol=TCP", "protocol=UDP", ""}) {
      auto added = netsh(add_command(kProgram, tail));
      EXPECT_EQ(added.exit_code, 0u) << added.out << added.err;
      EXPECT_EQ(added.out, "Ok.\r\n\r\n");
    }
  }
  for (const char* tail : {"protocol=TCP", "protocol=UDP", ""}) {
    EXPECT_EQ(netsh(add_command(kHost, tail)).exit_code, 0u);
  }
  // Six rules in the order they were added: three for the program, then three for the host.
  auto rules = fw::rules({.name = "Corvanta"});
  ASSERT_TRUE(rules.ok());
  ASSERT_EQ(rules->size(), 6u);
  const auto& tcp = (*rules)[0];
  EXPECT_EQ(tcp.direction, fw::Direction::In);
  EXPECT_EQ(tcp.action, fw::Action::Allow);
  EXPECT_EQ(tcp.program, kProgram);
  EXPECT_EQ(tcp.protocol, "TCP");
  // Profiles given as public,private come back capitalised and as Private,Public.
  EXPECT_EQ(tcp.profiles, "Private,Public");
  EXPECT_EQ((*rules)[1].protocol, "UDP");
  EXPECT_EQ((*rules)[2].direction, fw::Direction::Out);
  EXPECT_EQ((*rules)[2].protocol, "Any");
  EXPECT_EQ((*rules)[5].program, kHost);

  auto deleted = netsh(delete_command());
  EXPECT_EQ(deleted.exit_code, 0u);
  // Deleting by name removes all six rules at once, whatever their program, and reports the count.
  EXPECT_EQ(deleted.out, "\r\nDeleted 6 rule(s).\r\nOk.\r\n\r\n");
  EXPECT_TRUE(fw::rules()->empty());
}

TEST_F(Netsh, DeletingNothingAndShowingRules) {
  // A delete that matches nothing exits 1 with netsh's message.
  auto nothing = netsh(delete_command());
  EXPECT_EQ(nothing.exit_code, 1u);
  EXPECT_EQ(nothing.out, "No rules match the specified criteria.\r\n\r\n");
  ASSERT_EQ(netsh(add_command(kProgram, "protocol=TCP")).exit_code, 0u);
  // show filters by direction; the only rule is inbound, so dir=out matches nothing and exits 1.
  auto shown = netsh("advfirewall firewall show rule name=Corvanta dir=in");
  EXPECT_EQ(shown.exit_code, 0u);
  EXPECT_NE(shown.out.find("Rule Name:                            Corvanta\r\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Program:                              " + kProgram), std::string::npos);
  EXPECT_EQ(netsh("advfirewall firewall show rule name=Corvanta dir=out").exit_code, 1u);
}

TEST_F(Netsh, AnythingElseFailsWithAMessage) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // Each message needs only to appear somewhere in the output, so a case can check a prefix or a
  // phrase.
  const Case cases[] = {
      {"interface ip show config", "The following command was not found: interface ip show config.\r\n"},
      {"advfirewall set allprofiles state off", "The following command was not found"},
      {"advfirewall firewall add rule name=X dir=sideways action=allow",
       "'sideways' is not a valid value for 'dir'."},
      {"advfirewall firewall add rule name=X dir=in action=allow localip=1.2.3.4",
       "The parameter 'localip' is not valid for this command."},
      {"advfirewall firewall add rule name=X dir=in", "The parameter 'action' is required"},
      {"advfirewall firewall add rule name=X dir=in action=allow localport=80",
       "Specifying a port is only valid for the TCP and UDP protocols."},
      {"advfirewall firewall add rule name=X name=Y dir=in action=allow", "given more than once"},
      {"advfirewall firewall add rule name=all dir=in action=allow", "The parameter is incorrect."},
      {"advfirewall firewall delete rule dir=in", "The parameter 'name' is required"},
  };
  for (const Case& c : cases) {
    auto failed = netsh(c.arguments);
    EXPECT_EQ(failed.exit_code, 1u) << c.arguments;
    EXPECT_NE(failed.out.find(c.message), std::string::npos) << c.arguments << ": " << failed.out;
  }
  // Commands that reached add rule but failed validation must leave the table empty too.
  EXPECT_TRUE(fw::rules()->empty());
}

TEST_F(Netsh, ChangesNeedElevation) {
  // Without elevation the add is refused with exit 1, and nothing reaches the table.
  machine_.set("elevated", false);
  auto refused = netsh(add_command(kProgram, "protocol=TCP"));
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_EQ(refused.out, "The requested operation requires elevation (Run as administrator).\r\n\r\n");
  EXPECT_TRUE(fw::rules()->empty());
}

}  // namespace
