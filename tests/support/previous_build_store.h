// machine.db as a previous build left it, made from one this build wrote. The build before
// registrations were keyed by family kept one registration per package name and version (its
// package store at version 1, the table as it created it); it and the build after it had no record
// of which system programs stand in the machine.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>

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
