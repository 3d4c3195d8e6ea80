// The machine's system programs (platform/system_programs.h) are copies of some build's stand-ins,
// and each runs the machine.db code of the build it came from. A program of a newer build that
// brings a part of machine.db to a newer version (the package store keyed by family, say) would
// leave the older programs to fail on it. So machine.db records, per part, the version the
// machine's system programs are known to work with (table system_program_schemas; a machine of
// a build before the record has no row), and a program that finds the programs behind refreshes
// them from its own build's stand-ins.
#pragma once

#include <cstdint>

#include "machine/machine_db.h"

namespace platform {
class Machine;
}

namespace platform::db {

// Called when a connection first uses `part`, found at `version` in the file. When the machine's
// system programs are not known to work with the part as this program keeps it, they are
// refreshed from this build's stand-ins (install_system_programs) and the part's row says so.
// Without a stand-ins folder, or when the refresh fails, nothing is recorded and a later program
// tries again; the part stays usable to this program. A part newer than this program knows
// leaves the programs alone; met by one of the machine's system programs it is an Error 1306
// (kRevisionMismatch) that says what to do: "the machine's system programs are older than its
// package store; run platformctl system-programs".
Status follow_system_programs(Database& database, const SchemaPart& part, int64_t version,
                              const Machine& machine);

}  // namespace platform::db
