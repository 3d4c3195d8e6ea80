// Firewall rules: adding, selecting, deleting, and the keyword forms netsh uses.
#include "platform/firewall.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace platform::firewall {
namespace {

using knt::test::ScratchMachine;

// The action is left unset; the UDP check in the first test expects it to come back as Allow.
Rule rule(const char* name, Direction direction, const char* program, const char* protocol) {
  Rule r;
  r.name = name;
  r.direction = direction;
  r.program = program;
  r.protocol = protocol;
  r.profiles = "Private,Public";
  return r;
}

// Three rules share one name, so each further field narrows the selection: the name alone gives 3,
// adding direction In gives 2 (TCP and UDP), and adding protocol UDP gives 1.
TEST(Firewall, RulesAreSelectedAndDeletedByNameAndMore) {
  ScratchMachine machine;
  ASSERT_TRUE(add_rule(rule("Corvanta", Direction::In, "C:\\App\\Corvanta.exe", "TCP")).ok());
  ASSERT_TRUE(add_rule(rule("Corvanta", Direction::In, "C:\\App\\Corvanta.exe", "UDP")).ok());
  ASSERT_TRUE(add_rule(rule("Corvanta", Direction::Out, "C:\\App\\Corvanta.exe", "Any")).ok());
  ASSERT_TRUE(add_rule(rule("Other", Direction::In, "C:\\Other.exe", "TCP")).ok());

  EXPECT_EQ(rules()->size(), 4u);
  EXPECT_EQ(rules({.name = "corvanta"})->size(), 3u);
  EXPECT_EQ(rules({.name = "Corvanta", .direction = Direction::In})->size(), 2u);
  // "all" as the name matches every rule, and program paths compare without case, so only the
  // program filter applies: 3 rules kept, Other dropped.
  EXPECT_EQ(rules({.name = "all", .program = "c:\\app\\corvanta.EXE"})->size(), 3u);
  auto udp = rules({.name = "Corvanta", .protocol = "UDP"});
  ASSERT_EQ(udp->size(), 1u);
  EXPECT_EQ(udp->front().profiles, "Private,Public");
  EXPECT_EQ(udp->front().action, Action::Allow);

  // delete_rules returns how many rules it removed: 1 for Out, then the 2 left under the name in
  // another case, then 0, leaving only Other.
  auto deleted = delete_rules({.name = "Corvanta", .direction = Direction::Out});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 1u);
  EXPECT_EQ(*delete_rules({.name = "CORVANTA"}), 2u);
  EXPECT_EQ(*delete_rules({.name = "Corvanta"}), 0u);
  ASSERT_EQ(rules()->size(), 1u);
  EXPECT_EQ(rules()->front().name, "Other");
}

TEST(Firewall, ChangesNeedAnAdministratorAndAName) {
  ScratchMachine machine({{"elevated", false}});
  // A machine that is not elevated refuses both add and delete with access denied, but reading
  // rules still succeeds.
  EXPECT_EQ(add_rule(rule("X", Direction::In, "", "Any")).code(), win32::kAccessDenied);
  EXPECT_EQ(delete_rules({.name = "all"}).code(), win32::kAccessDenied);
  EXPECT_TRUE(rules().ok());
  machine.set("elevated", true);
  EXPECT_EQ(add_rule(rule("", Direction::In, "", "Any")).code(), win32::kInvalidParameter);
  // "ALL" is refused as a rule name; in a selection, "all" stands for every rule.
  EXPECT_EQ(add_rule(rule("ALL", Direction::In, "", "Any")).code(), win32::kInvalidParameter);
}

// Parsing ignores case and returns one canonical spelling. Protocol numbers 6 and 17 become TCP
// and UDP, other numbers up to 255 stay numeric, and 256 or an unknown name fails. Profiles come
// back in a fixed order, while a trailing comma or an unknown profile fails.
TEST(Firewall, KeywordForms) {
  EXPECT_EQ(parse_protocol("tcp"), "TCP");
  EXPECT_EQ(parse_protocol("6"), "TCP");
  EXPECT_EQ(parse_protocol("17"), "UDP");
  EXPECT_EQ(parse_protocol("ANY"), "Any");
  EXPECT_EQ(parse_protocol("47"), "47");
  EXPECT_FALSE(parse_protocol("256").has_value());
  EXPECT_FALSE(parse_protocol("sctp").has_value());
  EXPECT_EQ(parse_profiles("public,private"), "Private,Public");
  EXPECT_EQ(parse_profiles("Domain"), "Domain");
  EXPECT_EQ(parse_profiles("any"), "Any");
  EXPECT_FALSE(parse_profiles("public,").has_value());
  EXPECT_FALSE(parse_profiles("home").has_value());
  EXPECT_EQ(parse_direction("IN"), Direction::In);
  EXPECT_FALSE(parse_direction("sideways").has_value());
  EXPECT_EQ(parse_action("block"), Action::Block);
  EXPECT_EQ(action_name(Action::Bypass), "Bypass");
  EXPECT_EQ(direction_name(Direction::Out), "Out");
}

}  // namespace
}  // namespace platform::firewall
