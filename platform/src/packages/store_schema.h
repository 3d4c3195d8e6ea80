// The package store's part of the machine.db schema, shared by the store's files.
#pragma once

#include <functional>
#include <string_view>

#include "machine/machine_db.h"

namespace platform::package_store {

// machine.db with the package tables in place.
Result<db::Database> open_store();

// Runs one changing statement in a write transaction, its values bound by `bind`. With
// `must_change`, a statement that changed no row fails with 1168 (not found) naming `what`.
Status write_rows(std::string_view sql, const std::function<void(db::Statement&)>& bind,
                  bool must_change, std::string_view what);

}  // namespace platform::package_store
