// The package store's rows keyed by an earlier build's rule, brought to this build's key.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store_schema.h"

namespace platform::package_store {
namespace {

// A table keyed by name, and the columns beside the key that tell one of its entries from
// another (its UNIQUE constraint's other columns).
struct KeyedTable {
  std::string_view table;
  std::string_view name;      // the column of the name as given
  std::string_view identity;  // "o.col = n.col AND ..." for rows `o` and `n`; "1" for none
};

constexpr std::string_view kPackageVersion =
    "o.major = n.major AND o.minor = n.minor AND o.build = n.build AND o.revision = n.revision";

struct EarlierRow {
  int64_t id;
  std::string key;  // this build's key for it
};

// The rows whose key is not this build's key of their name. Only a key with a byte beyond ASCII
// can be one: an ASCII key is the same under both rules. The key is made from the name, never
// from the key stored, which for a name that is not UTF-8 is no name.
Result<std::vector<EarlierRow>> earlier_rows(db::Database& database, const KeyedTable& keyed) {
  auto query = database.prepare(fmt::format(
      "SELECT id, folded_name, {} FROM {} WHERE folded_name GLOB '*[^ -~]*' ORDER BY id",
      keyed.name, keyed.table));
  if (!query) return query.error();
  std::vector<EarlierRow> rows;
  while (true) {
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return rows;
    std::string key = folded_name(query->column_text(2));
    if (key != query->column_text(1)) rows.push_back({query->column_int64(0), std::move(key)});
  }
}

Status run_on_row(db::Database& database, const std::string& sql, const EarlierRow& row) {
  auto statement = database.prepare(sql);
  if (!statement) return statement.error();
  statement->bind(1, row.id).bind_text(2, row.key);
  return statement->run();
}

// Deletes the row that loses when row ?1 and a row already under key ?2 hold the same entry: the
// older of the two, so the newest stays.
std::string delete_older_of_same_entry(const KeyedTable& keyed, std::string_view loser,
                                       std::string_view newer) {
  return fmt::format(
      "DELETE FROM {0} WHERE id IN (SELECT {2} FROM {0} AS o JOIN {0} AS n ON {1} "
      "WHERE o.id = ?1 AND n.folded_name = ?2 AND {3} > {2})",
      keyed.table, keyed.identity, loser, newer);
}

// Gives one earlier row (o) this build's key, after the older of it and a row of the same entry
// already under that key (n) is gone.
Status rekey_row(db::Database& database, const KeyedTable& keyed, const EarlierRow& row) {
  const std::string steps[] = {
      delete_older_of_same_entry(keyed, "o.id", "n.id"),
      delete_older_of_same_entry(keyed, "n.id", "o.id"),
      fmt::format("UPDATE {} SET folded_name = ?2 WHERE id = ?1", keyed.table),
  };
  for (const std::string& sql : steps) {
    if (Status done = run_on_row(database, sql, row); !done) return done;
  }
  return {};
}

}  // namespace

Status rekey_earlier_rows(db::Database& database) {
  Result<bool> by_family = keyed_by_family(database);
  if (!by_family) return by_family.error();
  // Before registrations were keyed by family, one name and version was one registration.
  const std::string registration = fmt::format("{} AND o.architecture = n.architecture{}",
                                               kPackageVersion,
                                               *by_family ? " AND o.publisher = n.publisher" : "");
  const KeyedTable tables[] = {
      {"package_registrations", "name", registration},
      {"provisioned_packages", "display_name", kPackageVersion},
      {"optional_features", "name", "1"},
  };
  for (const KeyedTable& keyed : tables) {
    auto rows = earlier_rows(database, keyed);
    if (!rows) return rows.error();
    for (const EarlierRow& row : *rows) {
      if (Status done = rekey_row(database, keyed, row); !done) return done;
    }
  }
  return {};
}

}  // namespace platform::package_store
