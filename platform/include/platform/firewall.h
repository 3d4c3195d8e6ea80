// Windows Firewall rules of the machine (what "netsh advfirewall firewall" changes): a table in
// machine.db. Rule names need not be unique; names, programs and keywords match without case.
// Adding and deleting need an elevated machine (5 otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::firewall {

enum class Direction { In, Out };
enum class Action { Allow, Block, Bypass };

struct Rule {
  int64_t id = 0;  // given by add_rule
  std::string name{};
  Direction direction = Direction::In;
  Action action = Action::Allow;
  std::string program{};                // a Windows path; empty for any program
  std::string protocol = "Any";       // "Any", "TCP", "UDP", "ICMPv4", "ICMPv6" or a number
  std::string profiles = "Any";       // "Any" or some of "Domain,Private,Public" in that order
  std::string local_ports = "Any";
  std::string remote_ports = "Any";
  std::string description{};
  bool enabled = true;
};

// What "delete rule" and "show rule" select: a name ("all" for every rule) and, optionally, more.
struct Filter {
  std::string name = "all";
  std::optional<Direction> direction{};
  std::optional<std::string> program{};
  std::optional<std::string> protocol{};  // in the normal form of parse_protocol
  std::optional<std::string> profiles{};  // in the normal form of parse_profiles
  std::optional<std::string> local_ports{};
  std::optional<std::string> remote_ports{};
};

// The rule's id. Errors: 87 for an empty name or "all", 5.
Result<int64_t> add_rule(const Rule& rule);
// The number of rules deleted (0 when none matched). Error 5.
Result<size_t> delete_rules(const Filter& filter);
// The matching rules in the order they were added.
Result<std::vector<Rule>> rules(const Filter& filter = {});

// Keyword forms, as netsh takes and shows them.
std::string direction_name(Direction direction);  // "In", "Out"
std::string action_name(Action action);           // "Allow", "Block", "Bypass"
std::optional<Direction> parse_direction(std::string_view text);  // "in", "out"
std::optional<Action> parse_action(std::string_view text);        // "allow", "block", "bypass"
// "tcp" -> "TCP", "any" -> "Any", "6" -> "TCP", "47" -> "47"; nullopt for anything else.
std::optional<std::string> parse_protocol(std::string_view text);
// "public,private" -> "Private,Public", "any" -> "Any"; nullopt for an unknown profile.
std::optional<std::string> parse_profiles(std::string_view text);

}  // namespace platform::firewall
