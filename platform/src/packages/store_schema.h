// The package store's part of the machine.db schema, shared by the store's files.
#pragma once

#include "machine_db.h"

namespace platform::package_store {

// machine.db with the package tables in place.
Result<db::Database> open_store();

}  // namespace platform::package_store
