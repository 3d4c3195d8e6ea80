#include "machine/system_program_schemas.h"

#include <fmt/format.h>

#include "machine/schema_versions.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/system_programs.h"

namespace platform::db {
namespace {

constexpr std::string_view kStampTable =
    "CREATE TABLE IF NOT EXISTS system_programs_stamp ("
    " name TEXT PRIMARY KEY,"
    " version INTEGER NOT NULL)";

// What the record says the machine's programs work with; nullopt without a record: a machine of
// a build before it, or programs copied in without a stamp.
Result<std::optional<PartVersions>> recorded_programs(Database& database) {
  Result<bool> table = database.has_table("system_programs_stamp");
  if (!table) return table.error();
  if (!*table) return std::optional<PartVersions>();
  Result<Statement> query = database.prepare("SELECT name, version FROM system_programs_stamp");
  if (!query) return query.error();
  PartVersions versions;
  while (true) {
    Result<bool> row = query->step();
    if (!row) return row.error();
    if (!*row) break;
    versions.emplace(query->column_text(0), query->column_int64(1));
  }
  if (versions.empty()) return std::optional<PartVersions>();
  return std::optional<PartVersions>(std::move(versions));
}

std::string shown_name(const SchemaPart& part) {
  return part.shown.empty() ? fmt::format("\"{}\" tables", part.name) : std::string(part.shown);
}

// Whether the machine's system programs work with `part` at version `known`: the record says so,
// or this program has just copied its own build's stand-ins in (which records their stamp).
Result<bool> programs_follow(Database& database, const SchemaPart& part, int64_t known,
                             const Machine& machine) {
  Result<std::optional<PartVersions>> recorded = recorded_programs(database);
  if (!recorded) return recorded.error();
  if (*recorded) {
    auto found = (*recorded)->find(part.name);
    if (found != (*recorded)->end() && found->second >= known) return true;
  }
  const std::optional<std::filesystem::path> own = own_standins_dir(machine);
  if (!own) return false;
  return install_system_programs_from(machine, *own).ok();
}

Status version_reached(const Result<int64_t>& version) {
  if (!version) return version.error();
  return {};
}

}  // namespace

PartVersions this_builds_parts() {
  PartVersions parts;
  for (const PartVersion& part : kThisBuildsParts) parts.emplace(part.name, part.version);
  return parts;
}

Error programs_cannot_follow(const SchemaPart& part) {
  return make_error(win32::kRevisionMismatch,
                    fmt::format("the machine's system programs cannot follow this program's {}; "
                                "run platformctl system-programs",
                                shown_name(part)));
}

Status bring_part_up(Database& database, const SchemaPart& part, const Machine& machine) {
  const auto known = static_cast<int64_t>(part.steps.size());
  Result<int64_t> version = database.schema_version(part.name);
  if (!version) return version.error();
  if (*version > known) {
    // A newer build wrote the part; this program's stand-ins would be no better than the
    // machine's.
    if (!running_as_system_program(machine)) return {};
    return make_error(win32::kRevisionMismatch,
                      fmt::format("the machine's system programs are older than its {}; run "
                                  "platformctl system-programs",
                                  shown_name(part)));
  }
  const int64_t usable = part.usable_from > 0 ? part.usable_from : known;
  if (database.read_only()) {
    if (*version >= usable) return {};
    return database.write_protected();
  }
  // A machine.db no build has used yet keeps nothing behind for older programs.
  Result<bool> follow =
      database.new_file() ? Result<bool>(true) : programs_follow(database, part, known, machine);
  if (!follow) return follow.error();
  if (*version == known) return {};
  if (*follow) return version_reached(database.ensure_schema(part));
  // The programs stay as they are, and so does the part, where this program can use it.
  if (*version >= usable) return {};
  if (*version == 0) return version_reached(database.ensure_schema(part, usable));
  return programs_cannot_follow(part);
}

Status record_system_programs(const Machine& machine, const std::optional<PartVersions>& stamp) {
  // Without machine.db no part keeps anything behind: its first user makes the parts new.
  std::error_code ec;
  if (!std::filesystem::exists(machine.db_path(), ec)) return {};
  Result<Database> database = Database::open(machine.db_path());
  if (!database) return database.error();
  Result<std::optional<PartVersions>> recorded = recorded_programs(*database);
  if (!recorded) return recorded.error();
  if (*recorded == stamp) return {};
  return database->transaction(Access::Write, [&]() -> Status {
    if (Status made = database->exec(kStampTable); !made) return made;
    if (Status cleared = database->exec("DELETE FROM system_programs_stamp"); !cleared) {
      return cleared;
    }
    if (!stamp) return {};
    Result<Statement> row =
        database->prepare("INSERT INTO system_programs_stamp (name, version) VALUES (?1, ?2)");
    if (!row) return row.error();
    for (const auto& [name, version] : *stamp) {
      row->reset();
      row->bind_text(1, name).bind(2, version);
      if (Status written = row->run(); !written) return written;
    }
    return {};
  });
}

}  // namespace platform::db
