/*
 * Carries out the netsh command line "advfirewall firewall add|delete|show rule key=value ..."
 * against the platform firewall table. run checks the fixed words and the verb, parses the
 * key=value words into a lower-cased, duplicate-free table and hands it to one handler per verb.
 * Each handler first rejects unknown keys, then checks the required ones, fills a Rule or Filter
 * (stopping at the first bad value) and calls the platform firewall. Each failure returns exit
 * code 1 with netsh-style text using CRLF line ends; success returns 0 and ends with the "Ok."
 * text.
 */
#include "firewall_command.h"

#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/paths.h"

namespace netsh {

namespace fw = platform::firewall;

namespace {

// Each message ends with an empty line, and the texts built below follow the same pattern.
constexpr const char* kOk = "Ok.\r\n\r\n";
constexpr const char* kNoMatch = "No rules match the specified criteria.\r\n\r\n";
constexpr const char* kNeedsElevation =
    "The requested operation requires elevation (Run as administrator).\r\n\r\n";

using Parameters = std::map<std::string, std::string>;

Outcome failure(std::string text) { return Outcome{.exit_code = 1, .output = std::move(text)}; }

// Rebuilds the command from its words joined by single spaces, so {"advfirewall", "foo"} reads
// "advfirewall foo".
Outcome not_found(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + word;
  return failure(fmt::format("The following command was not found: {}.\r\n", command));
}

Outcome bad_value(std::string_view key, std::string_view value) {
  return failure(fmt::format("'{}' is not a valid value for '{}'.\r\n\r\n", value, key));
}

Outcome from_error(const platform::Error& error) {
  // Access denied gets the elevation message; any other code gets the system's text for it.
  if (error.code == platform::win32::kAccessDenied) return failure(kNeedsElevation);
  return failure(fmt::format("{}\r\n\r\n", platform::win32::message(error.code)));
}

// "key=value" words into a table; keys are matched without case and may appear once.
std::optional<Parameters> parse_parameters(const std::vector<std::string>& words, size_t first,
                                           std::string* problem) {
  // std::map keeps keys sorted, so unknown_key reports the alphabetically first unknown key.
  Parameters out;
  for (size_t i = first; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    // A word with no '=' or one that starts with '=' (such as "=x") is rejected.
    if (equals == std::string::npos || equals == 0) {
      *problem = fmt::format("'{}' is not a parameter of the form name=value.\r\n\r\n", words[i]);
      return std::nullopt;
    }
    // Only the key is lower-cased; the value is kept as written, so "Name=a" followed by "name=b"
    // counts as a duplicate.
    const std::string key = platform::path::ascii_lower(words[i].substr(0, equals));
    if (!out.emplace(key, words[i].substr(equals + 1)).second) {
      *problem = fmt::format("The parameter '{}' is given more than once.\r\n\r\n", key);
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> unknown_key(const Parameters& parameters,
                                       std::initializer_list<std::string_view> known) {
  // Keys are already lower-case, so the known names must be written in lower case.
  for (const auto& [key, value] : parameters) {
    bool found = false;
    for (std::string_view k : known) found = found || key == k;
    if (!found) return key;
  }
  return std::nullopt;
}

Outcome unknown_parameter(std::string_view key) {
  return failure(fmt::format(
      "The parameter '{}' is not valid for this command.\r\n"
      "The syntax supplied for this command is not valid. Check help for the correct syntax.\r\n\r\n",
      key));
}

// Fills the selectors that delete and show share; a bad value gives its outcome.
std::optional<Outcome> fill_filter(const Parameters& p, fw::Filter& filter) {
  // at() throws if "name" is missing, so both callers check for it before calling.
  filter.name = p.at("name");
  // A selector that is absent stays unset in the filter.
  if (auto it = p.find("dir"); it != p.end()) {
    filter.direction = fw::parse_direction(it->second);
    if (!filter.direction) return bad_value("dir", it->second);
  }
  if (auto it = p.find("protocol"); it != p.end()) {
    filter.protocol = fw::parse_protocol(it->second);
    if (!filter.protocol) return bad_value("protocol", it->second);
  }
  if (auto it = p.find("profile"); it != p.end()) {
    filter.profiles = fw::parse_profiles(it->second);
    if (!filter.profiles) return bad_value("profile", it->second);
  }
  if (auto it = p.find("program"); it != p.end()) filter.program = it->second;
  if (auto it = p.find("localport"); it != p.end()) filter.local_ports = it->second;
  if (auto it = p.find("remoteport"); it != p.end()) filter.remote_ports = it->second;
  return std::nullopt;
}

// Fills the rule from the parameters of "add rule"; a bad value gives its outcome.
std::optional<Outcome> fill_rule(const Parameters& p, fw::Rule& rule) {
  rule.name = p.at("name");
  // at() on "dir" and "action" relies on add_rule having checked that they are present.
  auto direction = fw::parse_direction(p.at("dir"));
  if (!direction) return bad_value("dir", p.at("dir"));
  rule.direction = *direction;
  auto action = fw::parse_action(p.at("action"));
  if (!action) return bad_value("action", p.at("action"));
  rule.action = *action;
  if (auto it = p.find("protocol"); it != p.end()) {
    auto protocol = fw::parse_protocol(it->second);
    if (!protocol) return bad_value("protocol", it->second);
    rule.protocol = *protocol;
  }
  if (auto it = p.find("profile"); it != p.end()) {
    auto profiles = fw::parse_profiles(it->second);
    if (!profiles) return bad_value("profile", it->second);
    rule.profiles = *profiles;
  }
  // "enable" accepts yes or no in any case; anything else is a bad value.
  if (auto it = p.find("enable"); it != p.end()) {
    const std::string word = platform::path::ascii_lower(it->second);
    if (word != "yes" && word != "no") return bad_value("enable", it->second);
    rule.enabled = word == "yes";
  }
  if (auto it = p.find("program"); it != p.end()) rule.program = it->second;
  if (auto it = p.find("localport"); it != p.end()) rule.local_ports = it->second;
  if (auto it = p.find("remoteport"); it != p.end()) rule.remote_ports = it->second;
  if (auto it = p.find("description"); it != p.end()) rule.description = it->second;
  // Tested after the protocol parameter is applied; with no protocol parameter, the protocol value
  // that fw::Rule already holds decides.
  const bool ports = p.contains("localport") || p.contains("remoteport");
  if (ports && rule.protocol != "TCP" && rule.protocol != "UDP") {
    return failure("Specifying a port is only valid for the TCP and UDP protocols.\r\n\r\n");
  }
  return std::nullopt;
}

Outcome add_rule(const Parameters& p) {
  // Unknown keys are checked before required ones, so a command with both problems reports the
  // unknown key.
  if (auto key = unknown_key(p, {"name", "dir", "action", "program", "protocol", "profile",
                                 "localport", "remoteport", "description", "enable"})) {
    return unknown_parameter(*key);
  }
  for (const char* required : {"name", "dir", "action"}) {
    if (!p.contains(required)) {
      return failure(fmt::format("The parameter '{}' is required for \"add rule\".\r\n\r\n", required));
    }
  }
  fw::Rule rule;
  if (auto bad = fill_rule(p, rule)) return *bad;
  auto added = fw::add_rule(rule);
  if (!added) return from_error(added.error());
  return Outcome{.exit_code = 0, .output = kOk};
}

Outcome delete_rule(const Parameters& p) {
  if (auto key = unknown_key(p, {"name", "dir", "profile", "program", "protocol", "localport",
                                 "remoteport"})) {
    return unknown_parameter(*key);
  }
  if (!p.contains("name")) return failure("The parameter 'name' is required for \"delete rule\".\r\n\r\n");
  fw::Filter filter;
  if (auto bad = fill_filter(p, filter)) return *bad;
  auto deleted = fw::delete_rules(filter);
  if (!deleted) return from_error(deleted.error());
  // Deleting nothing is a failure with exit code 1, not an empty success.
  if (*deleted == 0) return failure(kNoMatch);
  return Outcome{.exit_code = 0, .output = fmt::format("\r\nDeleted {} rule(s).\r\n{}", *deleted, kOk)};
}

std::string describe(const fw::Rule& rule) {
  // Labels are padded to 38 columns, so values line up under each other.
  constexpr const char* kRow = "{:<38}{}\r\n";
  std::string text = "\r\n" + fmt::format(kRow, "Rule Name:", rule.name);
  text += std::string(70, '-') + "\r\n";
  text += fmt::format(kRow, "Enabled:", rule.enabled ? "Yes" : "No");
  text += fmt::format(kRow, "Direction:", fw::direction_name(rule.direction));
  // "Any" is listed as its three profiles.
  text += fmt::format(kRow, "Profiles:", rule.profiles == "Any" ? "Domain,Private,Public" : rule.profiles);
  text += fmt::format(kRow, "Protocol:", rule.protocol);
  text += fmt::format(kRow, "LocalPort:", rule.local_ports);
  text += fmt::format(kRow, "RemotePort:", rule.remote_ports);
  text += fmt::format(kRow, "Program:", rule.program.empty() ? "Any" : rule.program);
  text += fmt::format(kRow, "Action:", fw::action_name(rule.action));
  return text;
}

Outcome show_rule(const Parameters& p) {
  if (auto key = unknown_key(p, {"name", "dir", "profile", "program", "protocol", "localport",
                                 "remoteport"})) {
    return unknown_parameter(*key);
  }
  if (!p.contains("name")) return failure("The parameter 'name' is required for \"show rule\".\r\n\r\n");
  fw::Filter filter;
  if (auto bad = fill_filter(p, filter)) return *bad;
  auto found = fw::rules(filter);
  if (!found) return from_error(found.error());
  // Zero matches is a failure, as for delete.
  if (found->empty()) return failure(kNoMatch);
  std::string text;
  for (const fw::Rule& rule : *found) text += describe(rule);
  return Outcome{.exit_code = 0, .output = text + kOk};
}

}  // namespace

Outcome run(const std::vector<std::string>& words) {
  // Indexes past the end give an empty word, so a short command line fails the comparisons instead
  // of reading out of range.
  const auto word = [&](size_t i) {
    return i < words.size() ? platform::path::ascii_lower(words[i]) : std::string();
  };
  // The verb sits between "firewall" and "rule": in "advfirewall firewall add rule name=x",
  // word(2) is "add" and parameters start at index 4.
  if (word(0) != "advfirewall" || word(1) != "firewall" || word(3) != "rule") return not_found(words);
  const std::string verb = word(2);
  if (verb != "add" && verb != "delete" && verb != "show") return not_found(words);
  std::string problem;
  auto parameters = parse_parameters(words, 4, &problem);
  // Parsing stops at the first bad word, and its message becomes the output.
  if (!parameters) return failure(problem);
  if (verb == "add") return add_rule(*parameters);
  if (verb == "delete") return delete_rule(*parameters);
  return show_rule(*parameters);
}

}  // namespace netsh
