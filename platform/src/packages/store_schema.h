// The package store's part of the machine.db schema, shared by the store's files.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "machine/machine_db.h"

namespace platform::package_store {

// The key a package's, a provisioned package's or a feature's name is stored and found by: the
// machine's one name rule (path::name_key, beyond ASCII too) with its ASCII letters in lower
// case, which for an ASCII name is the key earlier builds stored (ascii_lower).
std::string folded_name(std::string_view name);
// The key an earlier build stored for the name (only its ASCII letters lowered). A lookup tries it
// beside folded_name, so that a row those builds wrote with a name beyond ASCII is still found by
// the spelling that found it then.
std::string earlier_folded_name(std::string_view name);

// Brings every row an earlier build keyed by its own rule (earlier_folded_name of whatever
// spelling it was given) to folded_name, in the three tables, so that a write then finds each
// name under one key whatever spelling wrote it. Rows the machine's name rule takes for one entry
// (the same name and, for packages, the same version and family) become one: the newest (the last
// written, by id) stays. Called inside a write's transaction, before the write.
Status rekey_earlier_rows(db::Database& database);

// machine.db with the package tables in place: as the machine's system programs can follow them,
// which may be before registrations were keyed by family (system_program_schemas.h).
Result<db::Database> open_store();

// Whether the store keys registrations by family (else it is at the version before).
Result<bool> keyed_by_family(db::Database& database);

// Succeeds when the store keys registrations by family; else the error that says the machine's
// system programs cannot follow this program's store (1306). Called inside a write's transaction.
Status require_family_keys(db::Database& database);

// Runs one changing statement in a write transaction (after rekey_earlier_rows), its values bound
// by `bind`. With `must_change`, a statement that changed no row fails with 1168 (not found)
// naming `what`.
Status write_rows(std::string_view sql, const std::function<void(db::Statement&)>& bind,
                  bool must_change, std::string_view what);

}  // namespace platform::package_store
