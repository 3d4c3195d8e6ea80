// The machine's system programs (platform/system_programs.h) are copies of some build's stand-ins,
// and each runs the machine.db code of the build it came from. A program of a newer build that
// brings a part of machine.db to a newer version (the package store keyed by family, say) would
// leave the older programs to fail on it. So machine.db records which programs stand in the
// machine: when stand-ins are copied in, the versions their own build's stamp names, per part
// (table system_programs_stamp; none for programs without a stamp, and no table on a machine of
// a build before the record). A part is moved past a version only when that record says the
// programs follow, or after this program has copied its own build's stand-ins in; otherwise it
// stays where it is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "machine/machine_db.h"

namespace platform {
class Machine;
}

namespace platform::db {

// Per part of the schema, the version some build's programs work with.
using PartVersions = std::map<std::string, int64_t, std::less<>>;

// This build's parts and versions (schema_versions.h).
PartVersions this_builds_parts();

// Called when a connection first uses `part`: brings it to the version this program keeps when
// the machine's system programs follow it, refreshing them first from this build's own stand-ins
// (install_system_programs_from) when the record does not say they follow. When they cannot
// follow, the part stays at its version if this program can use it there (`usable_from`), an
// absent part is created at that version, and otherwise the part is refused with 1306
// (kRevisionMismatch): "the machine's system programs cannot follow this program's package store;
// run platformctl system-programs". A part newer than this program knows leaves the programs
// alone; met by one of the machine's system programs it is an Error 1306 that says what to do:
// "the machine's system programs are older than its package store; run platformctl
// system-programs". A file opened for reading only is used as it is; a part it cannot give is an
// Error 19 (kWriteProtect).
Status bring_part_up(Database& database, const SchemaPart& part, const Machine& machine);

// Records in the machine's machine.db which programs stand in it now: the versions of the stamp
// they were copied with, or none (nullopt) for programs without one. Nothing is written when the
// record says so already, nor before machine.db exists (a new file keeps no part behind).
Status record_system_programs(const Machine& machine, const std::optional<PartVersions>& stamp);

// The error of a write that needs `part` at a version the machine keeps it below because its
// system programs cannot follow.
Error programs_cannot_follow(const SchemaPart& part);

}  // namespace platform::db
