// Provisioned packages and optional features: the machine-wide tables of the package store.
#include <functional>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/package_store.h"
#include "platform/paths.h"
#include "store_schema.h"

namespace platform::package_store {

// The conflict target is the folded name and version only, so adding the same name and version
// again replaces its architecture, publisher and path. must_change is false, so a write never
// fails as not found.
Status add_provisioned(const ProvisionedPackage& p) {
  if (p.display_name.empty()) {
    return make_error(win32::kInvalidParameter, "a provisioned package needs a name");
  }
  return write_rows(
      "INSERT INTO provisioned_packages (folded_name, display_name, major, minor, build, revision,"
      " architecture, publisher, package_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
      " ON CONFLICT (folded_name, major, minor, build, revision) DO UPDATE SET"
      " display_name = excluded.display_name, architecture = excluded.architecture,"
      " publisher = excluded.publisher, package_path = excluded.package_path",
      [&](db::Statement& s) {
        // ?1 is the current key; architecture is lowered as it is for registrations.
        s.bind_text(1, folded_name(p.display_name))
            .bind_text(2, p.display_name)
            .bind(3, p.version.major)
            .bind(4, p.version.minor)
            .bind(5, p.version.build)
            .bind(6, p.version.revision)
            .bind_text(7, path::ascii_lower(p.architecture))
            .bind_text(8, p.publisher)
            .bind_text(9, p.package_path);
      },
      false, "");
}

// Reads rows in id order, narrowing each stored version part through uint16_t.
Result<std::vector<ProvisionedPackage>> provisioned() {
  auto database = open_store();
  if (!database) return database.error();
  auto query = database->prepare(
      "SELECT display_name, major, minor, build, revision, architecture, publisher, package_path"
      " FROM provisioned_packages ORDER BY id");
  if (!query) return query.error();
  std::vector<ProvisionedPackage> out;
  while (true) {
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return out;
    ProvisionedPackage p;
    p.display_name = query->column_text(0);
    p.version = {static_cast<uint16_t>(query->column_int64(1)),
                 static_cast<uint16_t>(query->column_int64(2)),
                 static_cast<uint16_t>(query->column_int64(3)),
                 static_cast<uint16_t>(query->column_int64(4))};
    p.architecture = query->column_text(5);
    p.publisher = query->column_text(6);
    p.package_path = query->column_text(7);
    out.push_back(std::move(p));
  }
}

// Uses ?6 for the earlier key, where kPick uses ?7. A NULL ?2 to ?5 matches every version, and a
// delete that removes nothing fails as not found.
Status remove_provisioned(std::string_view display_name, std::optional<Version> version) {
  return write_rows(
      "DELETE FROM provisioned_packages WHERE folded_name IN (?1, ?6) AND (?2 IS NULL OR"
      " (major = ?2 AND minor = ?3 AND build = ?4 AND revision = ?5))",
      [&](db::Statement& s) {
        s.bind_text(1, folded_name(display_name)).bind_text(6, earlier_folded_name(display_name));
        if (version) {
          s.bind(2, version->major).bind(3, version->minor).bind(4, version->build)
              .bind(5, version->revision);
        } else {
          s.bind_null(2).bind_null(3).bind_null(4).bind_null(5);
        }
      },
      true, fmt::format("provisioned package {}", display_name));
}

Status set_feature(const OptionalFeature& feature) {
  if (feature.name.empty()) return make_error(win32::kInvalidParameter, "a feature needs a name");
  return write_rows(
      "INSERT INTO optional_features (folded_name, name, state) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (folded_name) DO UPDATE SET state = excluded.state",
      [&](db::Statement& s) {
        // On conflict only state changes, so the stored name keeps the spelling it was first
        // written with.
        s.bind_text(1, folded_name(feature.name))
            .bind_text(2, feature.name)
            .bind_text(3, feature.state);
      },
      false, "");
}

// Reads without rekeying, so rows an earlier build keyed apart can both appear here.
Result<std::vector<OptionalFeature>> features() {
  auto database = open_store();
  if (!database) return database.error();
  auto query = database->prepare("SELECT name, state FROM optional_features ORDER BY id");
  if (!query) return query.error();
  std::vector<OptionalFeature> out;
  while (true) {
    auto row = query->step();
    if (!row) return row.error();
    if (!*row) return out;
    out.push_back({query->column_text(0), query->column_text(1)});
  }
}

Result<OptionalFeature> find_feature(std::string_view name) {
  auto all = features();
  if (!all) return all.error();
  // The newest first: a store no write of this build has touched yet may hold two spellings an
  // earlier build kept apart, and the last one written is the feature's state.
  for (auto feature = all->rbegin(); feature != all->rend(); ++feature) {
    // Compares with equal_names rather than the folded key, so the match follows the machine's
    // name rule even for rows still under an earlier key.
    if (path::equal_names(feature->name, name)) return std::move(*feature);
  }
  // Reached only when no name matches; errors from reading the store are returned earlier.
  return make_error(kNotFound, fmt::format("optional feature {}", name));
}

}  // namespace platform::package_store
