// The machine's system programs (platform/system_programs.h) are copies of some build's stand-ins,
// and each runs the machine.db code of the build it came from. A program of a newer build that
// brings a part of machine.db to a newer version (the package store keyed by family, say) would
// leave the older programs to fail on it. So machine.db records which programs stand in the
// machine: when stand-ins are copied in, the versions their own build's stamp names, per part
// (table system_programs_stamp; none for programs without a stamp, and no table on a machine of
// a build before the record), and each program's file as it then stood (table
// system_programs_files). The record is believed only while those files still stand: an earlier
// build's own copy puts its programs back without a word to the record, and programs not known
// by a standing record are taken for a build's before the stamp (kBeforeTheStamp); where nothing
// tells (no record, or a stamp without the programs' files), the programs are taken to use the
// store as the build that moved it left it. A part is
// moved past a version only when the programs standing follow, or after this program has copied
// its own build's stand-ins in; otherwise it stays where it is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine_db.h"

namespace platform {
class Machine;
}

namespace platform::db {

// Per part of the schema, the version some build's programs work with.
using PartVersions = std::map<std::string, int64_t, std::less<>>;

// This build's parts and versions (schema_versions.h).
PartVersions this_builds_parts();
// What programs of a build before the stamp work with (kBeforeTheStamp).
PartVersions before_the_stamp_parts();

// One of the machine's system programs as it stood when it was copied in: its Windows path and
// its file's identity (device, inode, size, last write), which any later copy over it changes.
struct StandingProgram {
  std::string path;
  FileStamp identity;
  bool operator==(const StandingProgram&) const = default;
};

// What a copy of stand-ins leaves recorded: the versions of the folder's stamp (none for a folder
// without one) and its programs as they stand in the machine.
struct ProgramsRecord {
  std::optional<PartVersions> stamp;
  std::vector<StandingProgram> programs;
  bool operator==(const ProgramsRecord&) const = default;
};

// Called when a connection first uses `part`: brings it to the version this program keeps when
// the machine's system programs follow it, refreshing them first from this build's own stand-ins
// (install_system_programs_from) when the programs standing do not follow. When they cannot
// follow, the part stays at its version if this program can use it there (`usable_from`), an
// absent part is created at that version, and otherwise the part is refused with 1306
// (kRevisionMismatch): "the machine's system programs cannot follow this program's package store;
// run platformctl system-programs". Where programs an earlier build copied over the recorded ones
// cannot use a part this program keeps as it is, the part's reads serve and its writes are
// refused so (Database::refuse_writes). A part newer than this program
// knows leaves the programs alone; met by one of the machine's system programs it is an Error
// 1306 that says a newer build made the machine. A file opened for reading only is used as it
// is, a part it never had reads as empty, and a part it holds at a version this program cannot
// use is an Error 19 (kWriteProtect).
Status bring_part_up(Database& database, const SchemaPart& part, const Machine& machine);

// Records in the machine's machine.db which programs stand in it now, making the file when the
// machine is new (it then holds the record and no part). Nothing is written when the record says
// so already.
Status record_system_programs(const Machine& machine, const ProgramsRecord& record);

// Whether the programs of the stand-ins folder `folder`, whose stamp names `stamp` (none: a build
// before the stamp), may be copied into the machine: machine.db, when there is one, can be
// written (else Error 19), and no part of it is newer than the programs work with (else Error
// 1306 naming each such part's version in the store and the folder's).
Status check_programs_fit(const Machine& machine, const std::filesystem::path& folder,
                          const std::optional<PartVersions>& stamp);

// The error of a write that needs `part` at a version the machine keeps it below because its
// system programs cannot follow.
Error programs_cannot_follow(const SchemaPart& part);

}  // namespace platform::db
