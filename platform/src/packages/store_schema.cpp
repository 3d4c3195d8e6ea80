/*
 * Defines the package store's part of the machine database schema and the helpers the store's
 * files share: the name keys, opening the store, checking its version and running one write.
 * Schema steps are applied in order. The second step rebuilds package_registrations with publisher
 * in its UNIQUE key and copies each row's id, so id order survives. open_store accepts a store
 * from version 1, so writes that need the family key call require_family_keys first. Every write
 * through write_rows rekeys earlier rows inside its transaction before running its own statement.
 */
#include "store_schema.h"

#include "machine/schema_versions.h"
#include "machine/system_program_schemas.h"
#include "platform/errors.h"
#include "platform/package_store.h"
#include "platform/paths.h"

namespace platform::package_store {
namespace {

constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE package_registrations (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  major INTEGER NOT NULL,
  minor INTEGER NOT NULL,
  build INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  architecture TEXT NOT NULL,
  publisher TEXT NOT NULL,
  install_location TEXT NOT NULL,
  status_flags INTEGER NOT NULL,
  visible_after_ms INTEGER NOT NULL,
  servicing_until_ms INTEGER NOT NULL,
  deployment_until_ms INTEGER NOT NULL,
  UNIQUE (folded_name, major, minor, build, revision, architecture)
);
CREATE TABLE provisioned_packages (
  id INTEGER PRIMARY KEY,
  display_name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  major INTEGER NOT NULL,
  minor INTEGER NOT NULL,
  build INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  architecture TEXT NOT NULL,
  publisher TEXT NOT NULL,
  package_path TEXT NOT NULL,
  UNIQUE (folded_name, major, minor, build, revision)
);
CREATE TABLE optional_features (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL
);
)sql",
    // Registrations are keyed by package family: a package of the same name from another
    // publisher is another family, with its own registrations and folder. The family's publisher
    // id is a hash of the exact publisher text, so the text itself keys it.
    R"sql(
CREATE TABLE package_registrations_by_family (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  major INTEGER NOT NULL,
  minor INTEGER NOT NULL,
  build INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  architecture TEXT NOT NULL,
  publisher TEXT NOT NULL,
  install_location TEXT NOT NULL,
  status_flags INTEGER NOT NULL,
  visible_after_ms INTEGER NOT NULL,
  servicing_until_ms INTEGER NOT NULL,
  deployment_until_ms INTEGER NOT NULL,
  UNIQUE (folded_name, publisher, major, minor, build, revision, architecture)
);
INSERT INTO package_registrations_by_family
  (id, name, folded_name, major, minor, build, revision, architecture, publisher,
   install_location, status_flags, visible_after_ms, servicing_until_ms, deployment_until_ms)
  SELECT id, name, folded_name, major, minor, build, revision, architecture, publisher,
         install_location, status_flags, visible_after_ms, servicing_until_ms, deployment_until_ms
  FROM package_registrations;
DROP TABLE package_registrations;
ALTER TABLE package_registrations_by_family RENAME TO package_registrations;
)sql",
};
// Before registrations were keyed by family (version 1) the tables had the same columns: every
// read and every write but a registration's works there as it stands.
constexpr int64_t kFamilyKeys = 2;
constexpr db::SchemaPart kSchema{.name = "packages",
                                 .steps = kSchemaSteps,
                                 .shown = "package store",
                                 .usable_from = 1};
// The step count must equal this build's schema version for packages, so adding a step without
// changing the version, or the reverse, fails to compile.
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

}  // namespace

// Applies name_key first and then ASCII lowering; for an ASCII name the result equals
// earlier_folded_name.
std::string folded_name(std::string_view name) { return path::ascii_lower(path::name_key(name)); }

std::string earlier_folded_name(std::string_view name) { return path::ascii_lower(name); }

Result<db::Database> open_store() { return db::Database::open_machine(kSchema); }

Result<bool> keyed_by_family(db::Database& database) {
  Result<int64_t> version = database.schema_version(kSchema.name);
  if (!version) return version.error();
  // A version of 2 or more means the family-key step has run.
  return *version >= kFamilyKeys;
}

Status require_family_keys(db::Database& database) {
  Result<bool> keyed = keyed_by_family(database);
  if (!keyed) return keyed.error();
  if (!*keyed) return db::programs_cannot_follow(kSchema);
  return {};
}

Status write_rows(std::string_view sql, const std::function<void(db::Statement&)>& bind,
                  bool must_change, std::string_view what) {
  auto database = open_store();
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Status {
    if (Status rekeyed = rekey_earlier_rows(*database); !rekeyed) return rekeyed;
    auto statement = database->prepare(sql);
    if (!statement) return statement.error();
    bind(*statement);
    // changes() below counts the rows changed by the most recent INSERT, UPDATE or DELETE, which
    // is this statement, because the rekey statements ran before it.
    if (auto ran = statement->run(); !ran) return ran;
    if (!must_change) return {};
    auto changed = database->prepare("SELECT changes()");
    if (!changed) return changed.error();
    auto row = changed->step();
    if (!row) return row.error();
    // No result row, or a count of 0, means the statement matched nothing, and the error names
    // `what`.
    if (!*row || changed->column_int64(0) == 0) return make_error(kNotFound, what);
    return {};
  });
}

}  // namespace platform::package_store
