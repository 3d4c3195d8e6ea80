#include "machine/system_program_schemas.h"

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/system_programs.h"

namespace platform::db {
namespace {

// The version of `part` the machine's system programs are known to work with; 0 without a row.
Result<int64_t> programs_version(Database& database, std::string_view part) {
  Result<Statement> query =
      database.prepare("SELECT version FROM system_program_schemas WHERE name = ?1");
  if (!query) return query.error();
  query->bind_text(1, part);
  Result<bool> row = query->step();
  if (!row) return row.error();
  return *row ? query->column_int64(0) : 0;
}

// Never lowers the row: a program of an older build refreshing at the same time keeps the
// higher version a newer one recorded.
Status record_programs_version(Database& database, std::string_view part, int64_t version) {
  return database.transaction(Access::Write, [&]() -> Status {
    Result<Statement> record = database.prepare(
        "INSERT INTO system_program_schemas (name, version) VALUES (?1, ?2)"
        " ON CONFLICT (name) DO UPDATE SET version = max(version, excluded.version)");
    if (!record) return record.error();
    record->bind_text(1, part).bind(2, version);
    return record->run();
  });
}

std::string shown_name(const SchemaPart& part) {
  return part.shown.empty() ? fmt::format("\"{}\" tables", part.name) : std::string(part.shown);
}

}  // namespace

Status follow_system_programs(Database& database, const SchemaPart& part, int64_t version,
                              const Machine& machine) {
  const auto known = static_cast<int64_t>(part.steps.size());
  if (version > known) {
    // A newer build wrote the part; this program's stand-ins would be no better than the
    // machine's.
    if (!running_as_system_program(machine)) return {};
    return make_error(win32::kRevisionMismatch,
                      fmt::format("the machine's system programs are older than its {}; run "
                                  "platformctl system-programs",
                                  shown_name(part)));
  }
  Result<int64_t> programs = programs_version(database, part.name);
  if (!programs) return programs.error();
  if (*programs >= known || !standins_dir(machine)) return {};
  if (!install_system_programs(machine)) return {};
  return record_programs_version(database, part.name, known);
}

}  // namespace platform::db
