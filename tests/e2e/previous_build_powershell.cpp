// powershell.exe as the previous build left it in a machine, for the test of such a machine. A
// system program carries the package store code of the build that copied it in; the previous
// build wrote a registration with the statement of support/previous_build_sql.h, whose conflict
// target is that build's key.
// This program runs that statement on the machine's store the way the previous stand-in's
// Add-AppxProvisionedPackage did: on a store this build keyed by family it fails with SQLite's
// "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint", as the previous
// stand-in did. It stands in for nothing else: any other outcome ends with exit code 2.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/previous_build_sql.h"

using knt::test::kPreviousRegistrationWrite;

int main() {
  const char* root = std::getenv("PLATFORM_ROOT");
  if (root == nullptr || *root == '\0') {
    std::fputs("PLATFORM_ROOT is not set\n", stderr);
    return 2;
  }
  const std::string database = std::string(root) + "/machine.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", database.c_str());
    sqlite3_close(db);
    return 2;
  }
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db, kPreviousRegistrationWrite, -1, &statement, nullptr);
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "Add-AppxProvisionedPackage : %s in %s\r\n", sqlite3_errmsg(db),
                 database.c_str());
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);
  std::fputs("the previous build's store write prepares on this store; nothing else is imitated\n",
             stderr);
  return 2;
}
