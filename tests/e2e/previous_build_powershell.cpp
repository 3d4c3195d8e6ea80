// powershell.exe as the previous build left it in a machine, for the test of such a machine. A
// system program carries the package store code of the build that copied it in; the previous
// build wrote a registration with the statement below, whose conflict target is that build's key
// (one registration per name and version, before registrations were kept per package family).
// This program runs that statement on the machine's store the way the previous stand-in's
// Add-AppxProvisionedPackage did: on a store this build keyed by family it fails with SQLite's
// "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint", as the previous
// stand-in did. It stands in for nothing else: any other outcome ends with exit code 2.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kPreviousRegistrationWrite =
    "INSERT INTO package_registrations (folded_name, name, major, minor, build, revision, "
    "architecture, publisher, install_location, status_flags, visible_after_ms, "
    "servicing_until_ms, deployment_until_ms) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
    "ON CONFLICT (folded_name, major, minor, build, revision, architecture) DO UPDATE SET "
    "name = excluded.name, publisher = excluded.publisher, "
    "install_location = excluded.install_location, status_flags = excluded.status_flags, "
    "visible_after_ms = excluded.visible_after_ms, "
    "servicing_until_ms = excluded.servicing_until_ms, "
    "deployment_until_ms = excluded.deployment_until_ms";

}  // namespace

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
