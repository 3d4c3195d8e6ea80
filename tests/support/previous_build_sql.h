// The previous build's registration write, as its programs ran it on the package store: its
// conflict target is that build's key (one registration per name and version, before
// registrations were kept per package family). On a store keyed by family it fails with SQLite's
// "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint".
#pragma once

namespace knt::test {

inline constexpr const char* kPreviousRegistrationWrite =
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

}  // namespace knt::test
