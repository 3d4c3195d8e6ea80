/*
 * Keeps a log of DLL registration and unregistration attempts in a dll_registrations table of the
 * machine database. record appends one row stamped with the current time and process id, and list
 * reads every row back in id order. Each call opens the database with kSchema on its own, and any
 * failure to open, prepare, run or step comes back as the error.
 */
#include "platform/dll_registrations.h"

#include "machine/machine_db.h"
#include "machine/machine_records.h"
#include "machine/schema_versions.h"

namespace platform::dll_registrations {

namespace {

// Each entry is one schema step for this part of the machine database.
constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE dll_registrations (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  pid INTEGER NOT NULL,
  dll_path TEXT NOT NULL,
  unregister INTEGER NOT NULL,
  result INTEGER NOT NULL,
  detail TEXT NOT NULL
);
)sql",
};
constexpr db::SchemaPart kSchema{.name = "dll_registrations", .steps = kSchemaSteps};
// The build fails unless the number of steps equals the version this build expects for
// "dll_registrations", so adding a step and raising that version must happen together.
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

}  // namespace

Status record(const Registration& registration) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto row = database->prepare(
      "INSERT INTO dll_registrations (time, pid, dll_path, unregister, result, detail) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!row) return row.error();
  // The bind indices match ?1 to ?6 in the statement, and the unregister flag is stored as 0 or 1.
  row->bind_text(1, records::now_text())
      .bind(2, records::current_pid())
      .bind_text(3, registration.dll_path)
      .bind(4, registration.unregister ? 1 : 0)
      .bind(5, registration.result)
      .bind_text(6, registration.detail);
  return row->run();
}

Result<std::vector<Registration>> list() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto rows = database->prepare(
      "SELECT id, time, pid, dll_path, unregister, result, detail FROM dll_registrations "
      "ORDER BY id");
  if (!rows) return rows.error();
  std::vector<Registration> out;
  for (;;) {
    // step yields an error, false once no rows remain, or true with a row ready, so the loop ends
    // by returning either the error or the rows read so far.
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) return out;
    Registration r;
    r.id = rows->column_int64(0);
    r.time = rows->column_text(1);
    // The columns come back as 64-bit integers and are narrowed to the Registration field types.
    r.pid = static_cast<uint32_t>(rows->column_int64(2));
    r.dll_path = rows->column_text(3);
    r.unregister = rows->column_int64(4) != 0;
    r.result = static_cast<uint32_t>(rows->column_int64(5));
    r.detail = rows->column_text(6);
    out.push_back(std::move(r));
  }
}

}  // namespace platform::dll_registrations
