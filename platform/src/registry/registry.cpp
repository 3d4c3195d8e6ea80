// The registry's keys and values in machine.db. Keys form a tree of rows linked by parent id;
// each row keeps its name as given and its folded name, which is what lookups compare, so no
// query ever matches on a text pattern. Row ids grow with creation, which gives enumeration its
// order.
#include "platform/registry.h"

#include <fmt/format.h>

#include "machine/machine_db.h"
#include "machine/schema_versions.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "registry/registry_names.h"

namespace platform::registry {
namespace {

// Version 1 of the registry's tables. The five roots are rows 1 to 5, in the order of Root.
constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE reg_keys (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES reg_keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL
);
CREATE UNIQUE INDEX reg_keys_by_name ON reg_keys (parent_id, folded_name);
CREATE TABLE reg_values (
  id INTEGER PRIMARY KEY,
  key_id INTEGER NOT NULL REFERENCES reg_keys (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL
);
CREATE UNIQUE INDEX reg_values_by_name ON reg_values (key_id, folded_name);
INSERT INTO reg_keys (id, parent_id, name, folded_name) VALUES
  (1, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
  (2, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (3, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (4, NULL, 'HKEY_USERS', 'HKEY_USERS'),
  (5, NULL, 'HKEY_CURRENT_CONFIG', 'HKEY_CURRENT_CONFIG');
)sql",
};

// Each entry of kSchemaSteps is one version of this part's tables, applied in order; the roots are
// inserted with fixed ids so root_id can name them without a lookup.
constexpr db::SchemaPart kSchema{.name = "registry", .steps = kSchemaSteps};
// The build stops when the number of steps differs from the version this build declares for
// "registry", so a new step and its version number must change together.
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

// The key ?1 and every key below it, found by following parent ids.
constexpr std::string_view kDeleteSubtreeValues =
    "WITH RECURSIVE tree (id) AS (SELECT ?1 UNION ALL"
    " SELECT k.id FROM reg_keys k JOIN tree t ON k.parent_id = t.id)"
    " DELETE FROM reg_values WHERE key_id IN tree";
// delete_tree runs this after kDeleteSubtreeValues: both walk down from ?1 through reg_keys, so
// once these rows were gone the walk would reach only ?1 and the values below it would stay.
constexpr std::string_view kDeleteSubtreeKeys =
    "WITH RECURSIVE tree (id) AS (SELECT ?1 UNION ALL"
    " SELECT k.id FROM reg_keys k JOIN tree t ON k.parent_id = t.id)"
    " DELETE FROM reg_keys WHERE id IN tree";

// A key as one call sees it: the path after the view is applied, split into components.
struct Target {
  // The path after resolve_view, so every query and every error message uses the view's key rather
  // than the one the caller named.
  KeyPath key;
  // The subkey's components, outermost first; empty when the key is a root itself, which
  // refuse_root relies on.
  std::vector<std::string> parts;
};

// Each Root value plus one is its row in the schema's insert, so reordering Root or those rows
// would point every lookup at the wrong root.
int64_t root_id(Root root) { return static_cast<int64_t>(root) + 1; }

Result<Target> target_of(const KeyPath& key, View view) {
  Target target{.key = resolve_view(key, view), .parts = {}};
  Result<std::vector<std::string>> parts = detail::split_subkey(target.key.subkey);
  if (!parts) return parts.error();
  target.parts = std::move(*parts);
  return target;
}

Error key_missing(const Target& target) {
  return make_error(win32::kFileNotFound,
                    fmt::format("registry key {}", detail::display_path(target.key)));
}

// HKLM belongs to administrators: without elevation every write there is refused.
Status check_writable(const Target& target) {
  // A failure to reach the current machine is returned as is. Only a target under LocalMachine is
  // checked; writes to the other roots pass whatever the elevation.
  Result<Machine*> machine = Machine::current();
  if (!machine) return machine.error();
  if (target.key.root == Root::LocalMachine && !(*machine)->settings().elevated) {
    return make_error(win32::kAccessDenied,
                      fmt::format("writing {} needs an elevated process",
                                  detail::display_path(target.key)));
  }
  return {};
}

// Walks from the root's row down one component at a time, matching each folded name under the
// current parent, so "Software\Foo" takes two lookups and case follows fold_name. An absent
// component gives an empty result rather than an error; a root target returns the root's id at
// once.
Result<std::optional<int64_t>> find_key(db::Database& db, const Target& target) {
  Result<db::Statement> lookup =
      db.prepare("SELECT id FROM reg_keys WHERE parent_id = ?1 AND folded_name = ?2");
  if (!lookup) return lookup.error();
  int64_t id = root_id(target.key.root);
  for (const std::string& part : target.parts) {
    lookup->reset();
    lookup->bind(1, id).bind_text(2, detail::fold_name(part));
    Result<bool> row = lookup->step();
    if (!row) return row.error();
    if (!*row) return std::optional<int64_t>();
    id = lookup->column_int64(0);
  }
  return std::optional<int64_t>(id);
}

// Turns an absent key into kFileNotFound naming the key as the view resolved it.
Result<int64_t> require_key(db::Database& db, const Target& target) {
  Result<std::optional<int64_t>> id = find_key(db, target);
  if (!id) return id.error();
  if (!*id) return key_missing(target);
  return **id;
}

// created tells only whether the last component was new.
struct MadeKey {
  int64_t id = 0;
  bool created = false;
};

Result<MadeKey> make_key(db::Database& db, const Target& target) {
  Result<db::Statement> lookup =
      db.prepare("SELECT id FROM reg_keys WHERE parent_id = ?1 AND folded_name = ?2");
  Result<db::Statement> insert = db.prepare(
      "INSERT INTO reg_keys (parent_id, name, folded_name) VALUES (?1, ?2, ?3) RETURNING id");
  if (!lookup) return lookup.error();
  if (!insert) return insert.error();
  MadeKey made{.id = root_id(target.key.root), .created = false};
  for (const std::string& part : target.parts) {
    const std::string folded = detail::fold_name(part);
    lookup->reset();
    lookup->bind(1, made.id).bind_text(2, folded);
    Result<bool> found = lookup->step();
    if (!found) return found.error();
    // Set for each component, so the last one decides; once one component is new, every later one
    // is new too, as a fresh row has no children. "A\B" with A present and B absent gives created
    // true, with both present false, and a root target false.
    made.created = !*found;
    if (*found) {
      made.id = lookup->column_int64(0);
      continue;
    }
    insert->reset();
    // The new row keeps the component's spelling as given; only folded_name is used for matching.
    insert->bind(1, made.id).bind_text(2, part).bind_text(3, folded);
    Result<bool> row = insert->step();
    if (!row) return row.error();
    made.id = insert->column_int64(0);
    insert->reset();
  }
  return made;
}

Result<db::Database> open_registry() { return db::Database::open_machine(kSchema); }

// Runs `body(db, target)` in a read or write transaction on the registry of the current machine.
template <class Body>
auto with_key(const KeyPath& key, View view, db::Access access, Body&& body)
    -> decltype(body(std::declval<db::Database&>(), std::declval<const Target&>())) {
  // The target is resolved and, for writes, checked before the database is opened, so a refused
  // write never opens it. The body runs inside the transaction and its result is what the caller
  // gets.
  Result<Target> target = target_of(key, view);
  if (!target) return target.error();
  if (access == db::Access::Write) {
    if (Status writable = check_writable(*target); !writable) return writable.error();
  }
  Result<db::Database> db = open_registry();
  if (!db) return db.error();
  return db->transaction(access, [&] { return body(*db, *target); });
}

// Refuses only a target with no components, which is one of the five roots.
Status refuse_root(const Target& target) {
  if (!target.parts.empty()) return {};
  return make_error(win32::kAccessDenied,
                    fmt::format("the root key {} cannot be deleted",
                                detail::display_path(target.key)));
}

}  // namespace

// An existing key is not an error: it gives created false and its rows are left as they were.
Result<KeyCreated> create_key(const KeyPath& key, View view) {
  return with_key(key, view, db::Access::Write,
                  [](db::Database& db, const Target& target) -> Result<KeyCreated> {
                    Result<MadeKey> made = make_key(db, target);
                    if (!made) return made.error();
                    return KeyCreated{.created = made->created};
                  });
}

// A missing key gives false; only a failing database gives an error.
Result<bool> key_exists(const KeyPath& key, View view) {
  return with_key(key, view, db::Access::Read,
                  [](db::Database& db, const Target& target) -> Result<bool> {
                    Result<std::optional<int64_t>> id = find_key(db, target);
                    if (!id) return id.error();
                    return id->has_value();
                  });
}

// Answers whether a write would be refused, without opening the database or checking that the key
// exists.
Status check_write_access(const KeyPath& key, View view) {
  Result<Target> target = target_of(key, view);
  if (!target) return target.error();
  return check_writable(*target);
}

// The name is checked before any database work. An empty name means the key's default value, shown
// as "(Default)" when it is missing.
Result<Value> query_value(const KeyPath& key, std::string_view name, View view) {
  if (Status valid = detail::check_value_name(name); !valid) return valid.error();
  return with_key(key, view, db::Access::Read,
                  [name](db::Database& db, const Target& target) -> Result<Value> {
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    Result<db::Statement> query = db.prepare(
        "SELECT type, data FROM reg_values WHERE key_id = ?1 AND folded_name = ?2");
    if (!query) return query.error();
    query->bind(1, *key_id).bind_text(2, detail::fold_name(name));
    Result<bool> row = query->step();
    if (!row) return row.error();
    if (!*row) {
      return make_error(win32::kFileNotFound,
                        fmt::format("registry value {}\\{}", detail::display_path(target.key),
                                    name.empty() ? "(Default)" : name));
    }
    return Value{.type = static_cast<Type>(query->column_int64(0)), .data = query->column_blob(1)};
  });
}

// The key must already exist: require_key fails with kFileNotFound, and no key is created here.
Status set_value(const KeyPath& key, std::string_view name, const Value& value, View view) {
  if (Status valid = detail::check_value_name(name); !valid) return valid;
  return with_key(key, view, db::Access::Write,
                  [&](db::Database& db, const Target& target) -> Status {
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    // A value written again keeps its place in the enumeration and the spelling of its name.
    Result<db::Statement> upsert = db.prepare(
        "INSERT INTO reg_values (key_id, name, folded_name, type, data)"
        " VALUES (?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT (key_id, folded_name) DO UPDATE SET type = excluded.type,"
        " data = excluded.data");
    if (!upsert) return upsert.error();
    // folded_name is what the unique index compares, so "Path" and "PATH" hit the same row and the
    // insert becomes an update of type and data.
    upsert->bind(1, *key_id)
        .bind_text(2, name)
        .bind_text(3, detail::fold_name(name))
        .bind(4, static_cast<int64_t>(value.type))
        .bind_blob(5, value.data);
    return upsert->run();
  });
}

Status delete_value(const KeyPath& key, std::string_view name, View view) {
  if (Status valid = detail::check_value_name(name); !valid) return valid;
  return with_key(key, view, db::Access::Write,
                  [name](db::Database& db, const Target& target) -> Status {
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    Result<db::Statement> erase = db.prepare(
        "DELETE FROM reg_values WHERE key_id = ?1 AND folded_name = ?2 RETURNING id");
    if (!erase) return erase.error();
    erase->bind(1, *key_id).bind_text(2, detail::fold_name(name));
    // RETURNING id makes the first step show whether a row matched, which tells a missing value
    // apart from a deleted one.
    Result<bool> row = erase->step();
    if (!row) return row.error();
    if (!*row) {
      return make_error(win32::kFileNotFound,
                        fmt::format("registry value {}\\{}", detail::display_path(target.key),
                                    name.empty() ? "(Default)" : name));
    }
    return erase->run();
  });
}

// Removes only a key without subkeys; a root, a missing key, or a key with any subkey is refused
// before anything is deleted, the last with kAccessDenied.
Status delete_key(const KeyPath& key, View view) {
  return with_key(key, view, db::Access::Write,
                  [](db::Database& db, const Target& target) -> Status {
    if (Status allowed = refuse_root(target); !allowed) return allowed;
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    // One row is enough to know that a subkey exists.
    Result<db::Statement> child = db.prepare("SELECT 1 FROM reg_keys WHERE parent_id = ?1 LIMIT 1");
    if (!child) return child.error();
    child->bind(1, *key_id);
    Result<bool> has_child = child->step();
    if (!has_child) return has_child.error();
    if (*has_child) {
      return make_error(win32::kAccessDenied,
                        fmt::format("registry key {} has subkeys",
                                    detail::display_path(target.key)));
    }
    // Values go first, so at no step does a value row refer to a key row that is gone.
    for (std::string_view sql : {"DELETE FROM reg_values WHERE key_id = ?1",
                                 "DELETE FROM reg_keys WHERE id = ?1"}) {
      Result<db::Statement> erase = db.prepare(sql);
      if (!erase) return erase.error();
      if (Status done = erase->bind(1, *key_id).run(); !done) return done;
    }
    return {};
  });
}

// Unlike delete_key, subkeys are allowed: the key, every key below it and all their values are
// removed in one transaction.
Status delete_tree(const KeyPath& key, View view) {
  return with_key(key, view, db::Access::Write,
                  [](db::Database& db, const Target& target) -> Status {
    if (Status allowed = refuse_root(target); !allowed) return allowed;
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    // The subtree is collected by following parent ids from this key's row, so only its own
    // descendants go, never a sibling whose name merely starts the same way.
    for (std::string_view sql : {kDeleteSubtreeValues, kDeleteSubtreeKeys}) {
      Result<db::Statement> erase = db.prepare(sql);
      if (!erase) return erase.error();
      if (Status done = erase->bind(1, *key_id).run(); !done) return done;
    }
    return {};
  });
}

// Names come back spelled as they were first created, ordered by id, which is the order the rows
// were made; a missing key is an error, not an empty list.
Result<std::vector<std::string>> subkeys(const KeyPath& key, View view) {
  return with_key(key, view, db::Access::Read,
                  [](db::Database& db, const Target& target) -> Result<std::vector<std::string>> {
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    Result<db::Statement> list =
        db.prepare("SELECT name FROM reg_keys WHERE parent_id = ?1 ORDER BY id");
    if (!list) return list.error();
    list->bind(1, *key_id);
    std::vector<std::string> names;
    while (true) {
      Result<bool> row = list->step();
      if (!row) return row.error();
      if (!*row) return names;
      names.push_back(list->column_text(0));
    }
  });
}

// Ordered by id as well; a value set again keeps its row and id through the upsert, so rewriting
// it does not move it to the end.
Result<std::vector<NamedValue>> values(const KeyPath& key, View view) {
  return with_key(key, view, db::Access::Read,
                  [](db::Database& db, const Target& target) -> Result<std::vector<NamedValue>> {
    Result<int64_t> key_id = require_key(db, target);
    if (!key_id) return key_id.error();
    Result<db::Statement> list =
        db.prepare("SELECT name, type, data FROM reg_values WHERE key_id = ?1 ORDER BY id");
    if (!list) return list.error();
    list->bind(1, *key_id);
    std::vector<NamedValue> found;
    while (true) {
      Result<bool> row = list->step();
      if (!row) return row.error();
      if (!*row) return found;
      found.push_back(NamedValue{
          .name = list->column_text(0),
          .value = Value{.type = static_cast<Type>(list->column_int64(1)),
                         .data = list->column_blob(2)},
      });
    }
  });
}

}  // namespace platform::registry
