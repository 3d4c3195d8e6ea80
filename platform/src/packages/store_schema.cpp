#include "store_schema.h"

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
};
constexpr db::SchemaPart kSchema{.name = "packages", .steps = kSchemaSteps};

}  // namespace

Result<db::Database> open_store() { return db::Database::open_machine(kSchema); }

}  // namespace platform::package_store
