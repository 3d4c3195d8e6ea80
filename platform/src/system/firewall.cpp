/*
 * Keeps firewall rules as rows of a table in the machine database and offers adding, deleting and
 * listing them, along with parsing the text forms of their fields. Each call opens the machine
 * database with this file's schema part; add_rule and delete_rules first require the machine to be
 * elevated and do their work inside one write transaction. Choosing rules to list or delete
 * happens in memory: all rows are read in id order and passed through selected, which compares
 * names and text fields with path::equal_names. The name is stored both as given and in ASCII
 * lower case, the latter backing the name index.
 */
#include "platform/firewall.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "machine/machine_db.h"
#include "machine/schema_versions.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::firewall {

namespace {

// Each entry is one schema step; the static_assert ties their count to the version this build
// expects, so adding a step without the matching version change, or the reverse, fails to compile.
constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE firewall_rules (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  direction TEXT NOT NULL,
  action TEXT NOT NULL,
  program TEXT NOT NULL,
  protocol TEXT NOT NULL,
  profiles TEXT NOT NULL,
  local_ports TEXT NOT NULL,
  remote_ports TEXT NOT NULL,
  description TEXT NOT NULL,
  enabled INTEGER NOT NULL
);
CREATE INDEX firewall_rules_by_name ON firewall_rules (folded_name);
)sql",
};
constexpr db::SchemaPart kSchema{.name = "firewall", .steps = kSchemaSteps};
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

// This order fixes the order in which parse_profiles writes the chosen names back.
constexpr std::array<std::string_view, 3> kProfiles = {"Domain", "Private", "Public"};

struct Protocol {
  std::string_view keyword;
  std::string_view name;
  int number;
};
// keyword is the lower-case input form, name the stored form, number the protocol number; "any"
// uses -1, which no numeric input can match because negatives are refused first.
constexpr std::array<Protocol, 5> kProtocols = {{{"any", "Any", -1},
                                                 {"tcp", "TCP", 6},
                                                 {"udp", "UDP", 17},
                                                 {"icmpv4", "ICMPv4", 1},
                                                 {"icmpv6", "ICMPv6", 58}}};

Status require_elevation() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  if (!(*machine)->settings().elevated) {
    return make_error(win32::kAccessDenied, "changing firewall rules needs an administrator");
  }
  return {};
}

// Column indices follow the SELECT in all_rules; direction or action text that does not parse
// reads as In or Allow.
Rule read_row(const db::Statement& row) {
  Rule rule;
  rule.id = row.column_int64(0);
  rule.name = row.column_text(1);
  rule.direction = parse_direction(row.column_text(2)).value_or(Direction::In);
  rule.action = parse_action(row.column_text(3)).value_or(Action::Allow);
  rule.program = row.column_text(4);
  rule.protocol = row.column_text(5);
  rule.profiles = row.column_text(6);
  rule.local_ports = row.column_text(7);
  rule.remote_ports = row.column_text(8);
  rule.description = row.column_text(9);
  rule.enabled = row.column_int64(10) != 0;
  return rule;
}

bool same_text(const std::optional<std::string>& wanted, const std::string& have) {
  // An unset filter field matches every rule.
  return !wanted || path::equal_names(*wanted, have);
}

bool selected(const Filter& filter, const Rule& rule) {
  // A filter name of "all" selects rules of every name.
  if (!path::equal_names(filter.name, "all") && !path::equal_names(filter.name, rule.name)) {
    return false;
  }
  if (filter.direction && *filter.direction != rule.direction) return false;
  return same_text(filter.program, rule.program) && same_text(filter.protocol, rule.protocol) &&
         same_text(filter.profiles, rule.profiles) &&
         same_text(filter.local_ports, rule.local_ports) &&
         same_text(filter.remote_ports, rule.remote_ports);
}

// Steps until the statement reports no more rows; any step error abandons the partial list.
Result<std::vector<Rule>> all_rules(db::Database& database) {
  auto rows = database.prepare(
      "SELECT id, name, direction, action, program, protocol, profiles, local_ports, "
      "remote_ports, description, enabled FROM firewall_rules ORDER BY id");
  if (!rows) return rows.error();
  std::vector<Rule> out;
  for (;;) {
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) return out;
    out.push_back(read_row(*rows));
  }
}

}  // namespace

Result<int64_t> add_rule(const Rule& rule) {
  // "all" is refused because the filter treats it as matching every name, so such a rule could
  // never be selected alone.
  if (rule.name.empty() || path::equal_names(rule.name, "all")) {
    return make_error(win32::kInvalidParameter, fmt::format("\"{}\" is not a rule name", rule.name));
  }
  if (auto allowed = require_elevation(); !allowed) return allowed.error();
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  // The insert and last_insert_rowid run in one transaction, so the returned id is the one this
  // insert created.
  return database->transaction(db::Access::Write, [&]() -> Result<int64_t> {
    auto row = database->prepare(
        "INSERT INTO firewall_rules (name, folded_name, direction, action, program, protocol, "
        "profiles, local_ports, remote_ports, description, enabled) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!row) return row.error();
    row->bind_text(1, rule.name)
        .bind_text(2, path::ascii_lower(rule.name))
        .bind_text(3, direction_name(rule.direction))
        .bind_text(4, action_name(rule.action))
        .bind_text(5, rule.program)
        .bind_text(6, rule.protocol)
        .bind_text(7, rule.profiles)
        .bind_text(8, rule.local_ports)
        .bind_text(9, rule.remote_ports)
        .bind_text(10, rule.description)
        .bind(11, rule.enabled ? 1 : 0);
    if (auto ran = row->run(); !ran) return ran.error();
    auto last = database->prepare("SELECT last_insert_rowid()");
    if (!last) return last.error();
    // A query that yields no row is reported as a general failure.
    if (auto stepped = last->step(); !stepped || !*stepped) {
      return make_error(win32::kGenFailure, "adding a firewall rule");
    }
    return last->column_int64(0);
  });
}

Result<size_t> delete_rules(const Filter& filter) {
  if (auto allowed = require_elevation(); !allowed) return allowed.error();
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Result<size_t> {
    // Every row is read first and filtered with selected, then matching rows are deleted one by
    // one by id.
    auto existing = all_rules(*database);
    if (!existing) return existing.error();
    auto row = database->prepare("DELETE FROM firewall_rules WHERE id = ?1");
    if (!row) return row.error();
    size_t deleted = 0;
    for (const Rule& rule : *existing) {
      if (!selected(filter, rule)) continue;
      // The prepared statement is reset before each new binding so it can run again.
      row->reset();
      row->bind(1, rule.id);
      if (auto ran = row->run(); !ran) return ran.error();
      ++deleted;
    }
    // Zero is returned, not an error, when no rule matched.
    return deleted;
  });
}

// Listing needs no elevation and runs outside a transaction.
Result<std::vector<Rule>> rules(const Filter& filter) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto existing = all_rules(*database);
  if (!existing) return existing.error();
  std::vector<Rule> out;
  for (Rule& rule : *existing) {
    if (selected(filter, rule)) out.push_back(std::move(rule));
  }
  return out;
}

std::string direction_name(Direction direction) { return direction == Direction::In ? "In" : "Out"; }

std::string action_name(Action action) {
  switch (action) {
    case Action::Allow: return "Allow";
    case Action::Block: return "Block";
    case Action::Bypass: return "Bypass";
  }
  // Reached only for a value outside the three enumerators.
  return "Allow";
}

std::optional<Direction> parse_direction(std::string_view text) {
  const std::string word = path::ascii_lower(text);
  if (word == "in") return Direction::In;
  if (word == "out") return Direction::Out;
  return std::nullopt;
}

std::optional<Action> parse_action(std::string_view text) {
  const std::string word = path::ascii_lower(text);
  if (word == "allow") return Action::Allow;
  if (word == "block") return Action::Block;
  if (word == "bypass") return Action::Bypass;
  return std::nullopt;
}

// Accepts a keyword or a number from 0 to 255, e.g. "tcp" and "6" both give "TCP", "47" gives
// "47", "300" and "-1" give nullopt, and empty text is neither numeric nor a keyword, so it gives
// nullopt.
std::optional<std::string> parse_protocol(std::string_view text) {
  const std::string word = path::ascii_lower(text);
  int number = -1;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), number);
  // Numeric only when the whole word parsed, so "6a" is treated as a keyword and refused.
  const bool numeric = ec == std::errc() && end == word.data() + word.size();
  if (numeric && (number < 0 || number > 255)) return std::nullopt;
  for (const Protocol& protocol : kProtocols) {
    if (word == protocol.keyword || (numeric && number == protocol.number)) {
      return std::string(protocol.name);
    }
  }
  if (numeric) return std::to_string(number);
  return std::nullopt;
}

std::optional<std::string> parse_profiles(std::string_view text) {
  // "any" is accepted only on its own; inside a list it is an unknown word.
  if (path::ascii_lower(text) == "any") return std::string("Any");
  std::array<bool, kProfiles.size()> chosen{};
  size_t start = 0;
  // Using <= makes the empty word after a trailing comma, or empty text, get checked and refused;
  // e.g. "public,domain" gives "Domain,Public", and "Private,private" collapses to "Private".
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    bool known = false;
    for (size_t i = 0; i < kProfiles.size(); ++i) {
      if (path::ascii_lower(word) == path::ascii_lower(kProfiles[i])) chosen[i] = known = true;
    }
    if (!known) return std::nullopt;
    start = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < kProfiles.size(); ++i) {
    if (!chosen[i]) continue;
    if (!out.empty()) out += ',';
    out += kProfiles[i];
  }
  return out;
}

}  // namespace platform::firewall
