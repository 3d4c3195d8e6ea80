// machine.db as a previous build left it, made from one this build wrote. The build before
// registrations were keyed by family kept one registration per package name and version (its
// package store at version 1, the table as it created it); it and the build after it had no record
// of which system programs stand in the machine.
#pragma once

#include <filesystem>
#include <ostream>

namespace knt::test {

enum class PreviousBuild {
  BeforeFamilyKeys,  // the store at version 1, no record of the system programs
  BeforeTheRecord,   // the store as this build keeps it, no record of the system programs
};

// The build's name in test names and messages: "BeforeFamilyKeys", "BeforeTheRecord".
const char* name_of(PreviousBuild build);
inline void PrintTo(PreviousBuild build, std::ostream* out) { *out << name_of(build); }

// Turns machine.db at `database` into the one `build` left, keeping every registration. No
// connection of the machine may be open; a failure fails the test.
void write_previous_build_store(const std::filesystem::path& database,
                                PreviousBuild build = PreviousBuild::BeforeFamilyKeys);

// Whether the previous build's registration write (keyed by name and version) can run on the
// store of machine.db at `database`: its system programs run it, and fail where it cannot.
bool previous_build_write_prepares(const std::filesystem::path& database);

}  // namespace knt::test
