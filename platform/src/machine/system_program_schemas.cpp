#include "machine/system_program_schemas.h"

#include <fmt/format.h>

#include <functional>
#include <span>
#include <system_error>

#include "machine/schema_versions.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/system_programs.h"

namespace platform::db {
namespace {

constexpr std::string_view kStampTable =
    "CREATE TABLE IF NOT EXISTS system_programs_stamp ("
    " name TEXT PRIMARY KEY,"
    " version INTEGER NOT NULL)";

constexpr std::string_view kFilesTable =
    "CREATE TABLE IF NOT EXISTS system_programs_files ("
    " path TEXT PRIMARY KEY,"
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " modified_ns INTEGER NOT NULL)";

PartVersions versions_of(std::span<const PartVersion> parts) {
  PartVersions versions;
  for (const PartVersion& part : parts) versions.emplace(part.name, part.version);
  return versions;
}

// Calls `take` with each row `sql` gives, on a table that may be missing (none then).
Status each_row(Database& database, std::string_view table, std::string_view sql,
                const std::function<void(const Statement&)>& take) {
  Result<bool> there = database.has_table(table);
  if (!there) return there.error();
  if (!*there) return {};
  Result<Statement> query = database.prepare(sql);
  if (!query) return query.error();
  while (true) {
    Result<bool> row = query->step();
    if (!row) return row.error();
    if (!*row) return {};
    take(*query);
  }
}

// The record as it stands; nullopt on a machine no build with the record has copied programs
// into.
Result<std::optional<ProgramsRecord>> read_record(Database& database) {
  Result<bool> table = database.has_table("system_programs_stamp");
  if (!table) return table.error();
  if (!*table) return std::optional<ProgramsRecord>();
  PartVersions versions;
  ProgramsRecord record;
  Status read = each_row(database, "system_programs_stamp",
                         "SELECT name, version FROM system_programs_stamp",
                         [&](const Statement& row) {
                           versions.emplace(row.column_text(0), row.column_int64(1));
                         });
  if (read) {
    read = each_row(
        database, "system_programs_files",
        "SELECT path, device, inode, size, modified_ns FROM system_programs_files ORDER BY path",
        [&](const Statement& row) {
          record.programs.push_back(
              {.path = row.column_text(0),
               .identity = {.device = static_cast<uint64_t>(row.column_int64(1)),
                            .inode = static_cast<uint64_t>(row.column_int64(2)),
                            .size = static_cast<uint64_t>(row.column_int64(3)),
                            .changed_ns = row.column_int64(4)}});
        });
  }
  if (!read) return read.error();
  if (!versions.empty()) record.stamp = std::move(versions);
  return std::optional<ProgramsRecord>(std::move(record));
}

// Whether every program the record names still stands as it was copied in.
bool recorded_programs_stand(const ProgramsRecord& record, const Machine& machine) {
  for (const StandingProgram& program : record.programs) {
    Result<std::filesystem::path> host = to_host(machine, program.path);
    if (!host || stamp_of(*host) != program.identity) return false;
  }
  return true;
}

// What the programs standing in System32 work with: the versions of the record while its programs
// stand, else those of a build before the stamp (programs copied in without a stamp, or copied
// over the recorded ones by a build that keeps no record); nullopt when nothing tells: no record,
// or a stamp without the programs' files (an earlier build of the record kept none), which can be
// checked no better than no record. Then the programs are taken to use the store as the build
// that moved it left it.
Result<std::optional<PartVersions>> standing_programs(Database& database, const Machine& machine) {
  Result<std::optional<ProgramsRecord>> record = read_record(database);
  if (!record) return record.error();
  if (!*record || ((*record)->stamp && (*record)->programs.empty())) {
    return std::optional<PartVersions>();
  }
  if ((*record)->stamp && recorded_programs_stand(**record, machine)) return (*record)->stamp;
  return std::optional<PartVersions>(before_the_stamp_parts());
}

// The fix of a machine whose system programs cannot use its store.
constexpr std::string_view kBringThisBuildsPrograms =
    "run platformctl system-programs of this build (with its stand-ins beside it, or --from "
    "FOLDER naming them)";

// The first part of machine.db the programs standing do not work with at the version it is at, as
// "\"packages\" is at version 2, they work with version 1"; nothing when they work with each
// part they know, or nothing tells what they work with.
Result<std::optional<std::string>> part_beyond_programs(Database& database,
                                                        const Machine& machine) {
  Result<std::optional<PartVersions>> standing = standing_programs(database, machine);
  if (!standing) return standing.error();
  std::optional<std::string> beyond;
  if (!*standing) return beyond;
  Status read = each_row(
      database, "schema_versions", "SELECT name, version FROM schema_versions ORDER BY name",
      [&](const Statement& row) {
        auto works_with = (*standing)->find(row.column_text(0));
        if (beyond || works_with == (*standing)->end()) return;
        if (row.column_int64(1) <= works_with->second) return;
        beyond = fmt::format("\"{}\" is at version {}, they work with version {}", works_with->first,
                             row.column_int64(1), works_with->second);
      });
  if (!read) return read.error();
  return beyond;
}

std::string shown_name(const SchemaPart& part) {
  return part.shown.empty() ? fmt::format("\"{}\" tables", part.name) : std::string(part.shown);
}

Error made_by_a_newer_build(const SchemaPart& part, int64_t version, int64_t known) {
  return make_error(win32::kRevisionMismatch,
                    fmt::format("a newer build made this machine: its {} is at version {}, and the "
                                "system programs of this build work with version {} and cannot "
                                "use it; install the newer build's stand-ins (its platformctl "
                                "system-programs)",
                                shown_name(part), version, known));
}

// Whether the machine's system programs work with `part` at version `known`: those standing
// do, or this program has just copied its own build's stand-ins in (which records them). Also
// whether anything was recorded at all.
struct Following {
  bool follow = false;
  bool recorded = false;
};

Result<Following> programs_follow(Database& database, const SchemaPart& part, int64_t known,
                                  const Machine& machine) {
  Result<std::optional<PartVersions>> standing = standing_programs(database, machine);
  if (!standing) return standing.error();
  Following following{.follow = false, .recorded = standing->has_value()};
  if (*standing) {
    auto found = (*standing)->find(part.name);
    following.follow = found != (*standing)->end() && found->second >= known;
  }
  if (following.follow) return following;
  const std::optional<std::filesystem::path> own = own_standins_dir(machine);
  following.follow = own && install_system_programs_from(machine, *own).ok();
  return following;
}

Status version_reached(const Result<int64_t>& version) {
  if (!version) return version.error();
  return {};
}

// A part as this program finds it on a file it can only read: used where this program can use
// it, empty where the file never had it.
Status read_only_part(Database& database, const SchemaPart& part, int64_t version) {
  const auto known = static_cast<int64_t>(part.steps.size());
  if (version >= (part.usable_from > 0 ? part.usable_from : known)) return {};
  if (version == 0) return database.ensure_temporary_schema(part);
  return database.write_protected();
}

}  // namespace

PartVersions this_builds_parts() { return versions_of(kThisBuildsParts); }

PartVersions before_the_stamp_parts() { return versions_of(kBeforeTheStamp); }

Error programs_cannot_follow(const SchemaPart& part) {
  return make_error(win32::kRevisionMismatch,
                    fmt::format("the machine's system programs cannot follow this program's {}; {}",
                                shown_name(part), kBringThisBuildsPrograms));
}

Status bring_part_up(Database& database, const SchemaPart& part, const Machine& machine) {
  const auto known = static_cast<int64_t>(part.steps.size());
  Result<int64_t> version = database.schema_version(part.name);
  if (!version) return version.error();
  if (*version > known) {
    // This program's stand-ins would be no better than the machine's.
    if (!running_as_system_program(machine)) return {};
    return made_by_a_newer_build(part, *version, known);
  }
  if (database.read_only()) return read_only_part(database, part, *version);
  // A machine.db no build has used yet keeps nothing behind for older programs.
  if (database.new_file()) return version_reached(database.ensure_schema(part));
  // A part every build's programs work with as it stands needs nothing of them.
  if (*version == known && known <= before_the_stamp_version(part.name)) return {};
  Result<Following> programs = programs_follow(database, part, known, machine);
  if (!programs) return programs.error();
  if (*version == known) {
    // Programs standing that cannot use the part as it is (an earlier build's, copied over the
    // recorded ones) would fail on what this program writes: its writes are refused with the
    // advice, its reads serve. Where nothing was ever recorded, the part stays as the build
    // that moved it left it.
    if (!programs->follow && programs->recorded) {
      database.refuse_writes(part, programs_cannot_follow(part));
    }
    return {};
  }
  if (programs->follow) return version_reached(database.ensure_schema(part));
  // The programs stay as they are, and so does the part, where this program can use it.
  const int64_t usable = part.usable_from > 0 ? part.usable_from : known;
  if (*version >= usable) return {};
  if (*version == 0) return version_reached(database.ensure_schema(part, usable));
  return programs_cannot_follow(part);
}

Status record_system_programs(const Machine& machine, const ProgramsRecord& record) {
  // A machine is recorded when it is made: machine.db then holds the record and no part yet, so
  // its first user still makes its part new, and every later one finds the programs that follow.
  Result<Database> database = Database::open(machine.db_path());
  if (!database) return database.error();
  Result<std::optional<ProgramsRecord>> recorded = read_record(*database);
  if (!recorded) return recorded.error();
  if (*recorded == record) return {};
  return database->transaction(Access::Write, [&]() -> Status {
    for (std::string_view sql : {kStampTable, kFilesTable,
                                 std::string_view("DELETE FROM system_programs_stamp"),
                                 std::string_view("DELETE FROM system_programs_files")}) {
      if (Status done = database->exec(sql); !done) return done;
    }
    Result<Statement> row =
        database->prepare("INSERT INTO system_programs_stamp (name, version) VALUES (?1, ?2)");
    if (!row) return row.error();
    for (const auto& [name, version] : record.stamp.value_or(PartVersions())) {
      row->reset();
      row->bind_text(1, name).bind(2, version);
      if (Status written = row->run(); !written) return written;
    }
    Result<Statement> file = database->prepare(
        "INSERT OR REPLACE INTO system_programs_files (path, device, inode, size, modified_ns)"
        " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!file) return file.error();
    for (const StandingProgram& program : record.programs) {
      file->reset();
      file->bind_text(1, program.path)
          .bind(2, static_cast<int64_t>(program.identity.device))
          .bind(3, static_cast<int64_t>(program.identity.inode))
          .bind(4, static_cast<int64_t>(program.identity.size))
          .bind(5, program.identity.changed_ns);
      if (Status written = file->run(); !written) return written;
    }
    return {};
  });
}

Status check_programs_fit(const Machine& machine, const std::filesystem::path& folder,
                          const std::optional<PartVersions>& stamp) {
  std::error_code ec;
  if (!std::filesystem::exists(machine.db_path(), ec)) return {};
  Result<Database> database = Database::open(machine.db_path());
  if (!database) return database.error();
  if (database->read_only()) return database->write_protected();
  std::string behind;
  for (const auto& [name, works_with] : stamp.value_or(before_the_stamp_parts())) {
    Result<int64_t> version = database->schema_version(name);
    if (!version) return version.error();
    if (*version <= works_with) continue;
    behind += fmt::format("{}\"{}\" is at version {}, they work with version {}",
                          behind.empty() ? "" : "; ", name, *version, works_with);
  }
  if (behind.empty()) return {};
  return make_error(
      win32::kRevisionMismatch,
      fmt::format("the stand-ins of {} are older than this machine's store: {}{}; the machine's "
                  "programs stay as they are. Install the stand-ins of the build that made the "
                  "store, or of a later one (platformctl system-programs)",
                  folder.string(), behind,
                  stamp ? "" : " (a folder without a stamp holds a build's from before the stamp)"));
}

}  // namespace platform::db

namespace platform {

Status programs_can_use_store() {
  Result<Machine*> current = Machine::current();
  if (!current) return current.error();
  const Machine& machine = **current;
  std::error_code ec;
  if (!std::filesystem::exists(machine.db_path(), ec)) return {};
  Result<std::optional<std::string>> beyond = [&]() -> Result<std::optional<std::string>> {
    Result<db::Database> database = db::Database::open(machine.db_path());
    if (!database) return database.error();
    return db::part_beyond_programs(*database, machine);
  }();
  if (!beyond) return beyond.error();
  if (!*beyond) return {};
  if (const std::optional<std::filesystem::path> own = own_standins_dir(machine)) {
    Result<std::vector<std::string>> copied = install_system_programs_from(machine, *own);
    if (!copied) return copied.error();
    return {};
  }
  return make_error(win32::kRevisionMismatch,
                    fmt::format("the machine's system programs cannot use its store: {}; {}",
                                **beyond, db::kBringThisBuildsPrograms));
}

}  // namespace platform
