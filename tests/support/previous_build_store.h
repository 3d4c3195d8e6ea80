// machine.db as the previous build left it, made from one this build wrote: that build kept one
// registration per package name and version (its package store at version 1, the table as it
// created it) and had no record of the versions the machine's system programs work with.
#pragma once

#include <filesystem>

namespace knt::test {

// Turns the package store of machine.db at `database` into the previous build's, keeping every
// registration. No connection of the machine may be open; a failure fails the test.
void write_previous_build_store(const std::filesystem::path& database);

}  // namespace knt::test
