// machine.db as a previous build left it, made from one this build wrote. The build before
// registrations were keyed by family (a5954c1) kept one registration per package name and version
// (its package store at version 1, the table as it created it); it and the build after it
// (ae357fb) had no record of which system programs stand in the machine; the build before the
// stamp (0ee8cbb) kept its own record, of the versions its programs followed, and no stamp; the
// first build of the stamp (5e8f332) recorded its stamp and none of its programs' files.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>

namespace knt::test {

enum class PreviousBuild {
  BeforeFamilyKeys,  // the store at version 1, no record of the system programs
  BeforeTheRecord,   // the store as this build keeps it, no record of the system programs
  BeforeTheStamp,    // the store as this build keeps it, that build's own record, no stamp
  BeforeTheFiles,    // the store as this build keeps it, its stamp recorded without the files
};

inline constexpr PreviousBuild kEveryPreviousBuild[] = {
    PreviousBuild::BeforeFamilyKeys, PreviousBuild::BeforeTheRecord, PreviousBuild::BeforeTheStamp,
    PreviousBuild::BeforeTheFiles};

// The build's name in test names and messages: "BeforeFamilyKeys", "BeforeTheRecord",
// "BeforeTheStamp", "BeforeTheFiles".
const char* name_of(PreviousBuild build);
inline void PrintTo(PreviousBuild build, std::ostream* out) { *out << name_of(build); }

// Turns machine.db at `database` into the one `build` left, keeping every registration. No
// connection of the machine may be open; a failure fails the test.
void write_previous_build_store(const std::filesystem::path& database,
                                PreviousBuild build = PreviousBuild::BeforeFamilyKeys);

// Sets the version machine.db at `database` records for `part`, as a build that keeps it there
// would. No connection of the machine may be open.
void set_schema_version(const std::filesystem::path& database, const std::string& part,
                        int version);

// Closes machine.db at `database` as the last program on it does: its log copied back and removed,
// so the file stands alone. No connection of the machine may be open.
void close_machine_database(const std::filesystem::path& database);

// Whether the previous build's registration write (keyed by name and version) can run on the
// store of machine.db at `database`: its system programs run it, and fail where it cannot.
bool previous_build_write_prepares(const std::filesystem::path& database);

// A row of the package store as every earlier build wrote it: keyed by their rule, the name's
// ASCII letters lowered and the rest as given ("äpp.Solo" under "äpp.solo", where this build keys
// "Äpp.solo"). Packages are at version 1.0.0.0, x64, registered whole (VerifyIsOK).
enum class StoreTable { Registrations, Provisioned, Features };
struct PreviousBuildRow {
  StoreTable table;
  std::string name;
  std::string detail;  // a registration's install location, a package's path, a feature's state
  std::string publisher = "CN=Earlier";  // a package's
};

// Adds `rows`, in order, to the package store of machine.db at `database` (its tables in place).
void add_previous_build_rows(const std::filesystem::path& database,
                             std::span<const PreviousBuildRow> rows);

}  // namespace knt::test
