#include "support/previous_build_store.h"

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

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
DROP TABLE IF EXISTS system_program_schemas;
COMMIT;
)sql";

}  // namespace

void write_previous_build_store(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, kPreviousBuildStore, nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

}  // namespace knt::test
