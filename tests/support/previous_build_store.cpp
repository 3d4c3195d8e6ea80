/*
 * Reshapes a machine.db written by this build into what an earlier build would have left, using
 * SQL scripts and prepared statements through sqlite3. write_previous_build_store rebuilds
 * package_registrations with the old unique key for the oldest build, drops the system-program
 * record tables for every build, then recreates the one record the chosen build kept. The other
 * helpers set a schema version, checkpoint the write-ahead log, check whether the old registration
 * write prepares, and insert rows keyed the old way. Each helper opens and closes its own
 * connection and reports failures through gtest.
 */
#include "support/previous_build_store.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/previous_build_sql.h"

namespace knt::test {
namespace {

// The registrations table as the previous build created it, keyed by name and version alone.
constexpr const char* kPreviousBuildStore = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE previous_registrations (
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
INSERT INTO previous_registrations
  (id, name, folded_name, major, minor, build, revision, architecture, publisher,
   install_location, status_flags, visible_after_ms, servicing_until_ms, deployment_until_ms)
  SELECT id, name, folded_name, major, minor, build, revision, architecture, publisher,
         install_location, status_flags, visible_after_ms, servicing_until_ms, deployment_until_ms
  FROM package_registrations;
DROP TABLE package_registrations;
ALTER TABLE previous_registrations RENAME TO package_registrations;
UPDATE schema_versions SET version = 1 WHERE name = 'packages';
COMMIT;
)sql";

// No build before the record kept one.
constexpr const char* kNoRecord = R"sql(
DROP TABLE IF EXISTS system_program_schemas;
DROP TABLE IF EXISTS system_programs_stamp;
DROP TABLE IF EXISTS system_programs_files;
)sql";

// The build before the stamp recorded, per part, the version its programs followed once it had
// copied them in.
constexpr const char* kItsOwnRecord = R"sql(
CREATE TABLE IF NOT EXISTS system_program_schemas (name TEXT PRIMARY KEY, version INTEGER NOT NULL);
INSERT OR REPLACE INTO system_program_schemas (name, version)
  SELECT name, version FROM schema_versions;
)sql";

// The first build of the stamp recorded the versions of its programs' stamp, and no file of them.
constexpr const char* kStampWithoutFiles = R"sql(
CREATE TABLE IF NOT EXISTS system_programs_stamp (name TEXT PRIMARY KEY, version INTEGER NOT NULL);
INSERT OR REPLACE INTO system_programs_stamp (name, version)
  SELECT name, version FROM schema_versions;
)sql";

// The database's message when `script` fails; empty when it ran.
std::string run_script(sqlite3* db, const char* script) {
  char* message = nullptr;
  // sqlite3_exec stops at the first failing statement, so the message is the first failure's; a
  // transaction the store script began is still open then and rolls back when the connection
  // closes.
  const int rc = sqlite3_exec(db, script, nullptr, nullptr, &message);
  // "failed" covers an error that came without a message; sqlite3_free accepts the null left on
  // success.
  std::string text = rc == SQLITE_OK ? "" : (message ? message : "failed");
  sqlite3_free(message);
  return text;
}

// The earlier builds' key of a name: its ASCII letters lowered, the rest as given.
std::string previous_build_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    // Only A to Z are lowered; every byte of a multi-byte UTF-8 letter stays as it is, so
    // "Äpp.Solo" gives "Äpp.solo".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

const char* insert_sql(StoreTable table) {
  switch (table) {
    case StoreTable::Registrations:
      return "INSERT INTO package_registrations (name, folded_name, major, minor, build, revision, "
             "architecture, publisher, install_location, status_flags, visible_after_ms, "
             "servicing_until_ms, deployment_until_ms) "
             "VALUES (?1, ?2, 1, 0, 0, 0, 'x64', ?4, ?3, 1, 0, 0, 0)";
    case StoreTable::Provisioned:
      return "INSERT INTO provisioned_packages (display_name, folded_name, major, minor, build, "
             "revision, architecture, publisher, package_path) "
             "VALUES (?1, ?2, 1, 0, 0, 0, 'x64', ?4, ?3)";
    case StoreTable::Features:
      return "INSERT INTO optional_features (name, folded_name, state) VALUES (?1, ?2, ?3)";
  }
  return "";
}

// The database's message when the row cannot be added; empty when it was.
std::string add_row(sqlite3* db, const PreviousBuildRow& row) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, insert_sql(row.table), -1, &statement, nullptr) != SQLITE_OK) {
    // The message is copied into the returned string at once; a failed prepare leaves no statement
    // to finalize.
    return sqlite3_errmsg(db);
  }
  const std::string key = previous_build_key(row.name);
  // Lengths are given explicitly and SQLITE_TRANSIENT makes sqlite keep its own copy of each
  // value.
  sqlite3_bind_text(statement, 1, row.name.data(), static_cast<int>(row.name.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 3, row.detail.data(), static_cast<int>(row.detail.size()),
                    SQLITE_TRANSIENT);
  if (row.table != StoreTable::Features) {
    sqlite3_bind_text(statement, 4, row.publisher.data(), static_cast<int>(row.publisher.size()),
                      SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(statement);
  // The message is read before sqlite3_finalize, while it still describes this step.
  std::string failed = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return failed;
}

}  // namespace

const char* name_of(PreviousBuild build) {
  switch (build) {
    case PreviousBuild::BeforeFamilyKeys:
      return "BeforeFamilyKeys";
    case PreviousBuild::BeforeTheRecord:
      return "BeforeTheRecord";
    case PreviousBuild::BeforeTheStamp:
      return "BeforeTheStamp";
    case PreviousBuild::BeforeTheFiles:
      return "BeforeTheFiles";
  }
  return "?";
}

void write_previous_build_store(const std::filesystem::path& database, PreviousBuild build) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  std::string failed;
  // Only BeforeFamilyKeys rebuilds the table; every build drops the record tables; BeforeTheStamp
  // and BeforeTheFiles then recreate their own record. Each script runs only when the ones before
  // it succeeded.
  if (build == PreviousBuild::BeforeFamilyKeys) failed = run_script(db, kPreviousBuildStore);
  if (failed.empty()) failed = run_script(db, kNoRecord);
  if (failed.empty() && build == PreviousBuild::BeforeTheStamp) {
    failed = run_script(db, kItsOwnRecord);
  }
  if (failed.empty() && build == PreviousBuild::BeforeTheFiles) {
    failed = run_script(db, kStampWithoutFiles);
  }
  // Closed before the assertion, since a failing ASSERT returns from the function at once.
  sqlite3_close(db);
  ASSERT_EQ(failed, "");
}

void set_schema_version(const std::filesystem::path& database, const std::string& part,
                        int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "UPDATE schema_versions SET version = ?1 WHERE name = ?2", -1,
                              &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int(statement, 1, version);
    sqlite3_bind_text(statement, 2, part.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  // Counts the rows the UPDATE changed; requiring exactly 1 fails the test, naming the part, when
  // schema_versions has no row for it.
  const int changed = sqlite3_changes(db);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_DONE);
  ASSERT_EQ(changed, 1) << part;
}

void close_machine_database(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // TRUNCATE copies the write-ahead log into the database file and empties the log.
  const std::string failed = run_script(db, "PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_close(db);
  ASSERT_EQ(failed, "");
}

bool previous_build_write_prepares(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  // Read-only, so the check cannot change the file; the handle is closed even when opening fails,
  // since sqlite3_open_v2 can still return one.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database;
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  // Only prepared, never stepped, so nothing is written: preparing checks the ON CONFLICT target
  // against the table's unique keys, and any other prepare error also gives false.
  const int rc = sqlite3_prepare_v2(db, kPreviousRegistrationWrite, -1, &statement, nullptr);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

void add_previous_build_rows(const std::filesystem::path& database,
                             std::span<const PreviousBuildRow> rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  for (const PreviousBuildRow& row : rows) {
    // Each row is its own statement and implicit transaction; a failed row is reported with its
    // name and later rows are still added.
    const std::string failed = add_row(db, row);
    EXPECT_EQ(failed, "") << row.name;
  }
  sqlite3_close(db);
}

}  // namespace knt::test
