/*
 * Keeps the machine's package registrations in the package store's SQL table, one row per
 * Registration, with its status flags packed into one integer and a folded key stored beside its
 * name. Reads pass a prepared query to read_registrations. Writes go through write_registration or
 * write_rows, which open the store and run rekey_earlier_rows inside one write transaction before
 * their own statement. Lookups, status changes and removals share one WHERE clause, kPick, which
 * bind_pick fills to match a name under both the current and the earlier key and, when given, one
 * exact version. Version text, publisher ids and the names built from them are also computed here.
 */
#include "platform/package_store.h"

#include <array>
#include <charconv>
#include <functional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "store_schema.h"

namespace platform::package_store {
namespace {

// Indexed by StatusProperty's value: property_name and parse_property map between the enum and
// these names, and pack_flags uses the same index as the bit position, so stored flags read back
// only while this order holds.
constexpr std::array<std::string_view, kStatusPropertyCount> kPropertyNames = {
    "VerifyIsOK",   "Disabled", "NotAvailable",    "PackageOffline", "DataOffline",
    "LicenseIssue", "Modified", "Tampered",        "DependencyIssue", "Servicing",
    "DeploymentInProgress"};

// read_registration reads these columns by index (0 to 11) and insert_registration binds them from
// ?2 on, so moving a column here means moving it in both.
constexpr std::string_view kColumns =
    "name, major, minor, build, revision, architecture, publisher, install_location, "
    "status_flags, visible_after_ms, servicing_until_ms, deployment_until_ms";

// Sets bit i for each true value i: Disabled (1) and Modified (6) give 2 + 64 = 66.
int64_t pack_flags(const StatusFlags& flags) {
  int64_t bits = 0;
  for (size_t i = 0; i < kStatusPropertyCount; ++i) {
    if (flags.values[i]) bits |= int64_t{1} << i;
  }
  return bits;
}

// Reverses pack_flags; bits at or above kStatusPropertyCount are ignored.
StatusFlags unpack_flags(int64_t bits) {
  StatusFlags flags;
  for (size_t i = 0; i < kStatusPropertyCount; ++i) flags.values[i] = (bits >> i) & 1;
  return flags;
}

// Reads by column position, so the statement must select kColumns in that order.
Registration read_registration(const db::Statement& row) {
  Registration r;
  r.name = row.column_text(0);
  r.version = {static_cast<uint16_t>(row.column_int64(1)), static_cast<uint16_t>(row.column_int64(2)),
               static_cast<uint16_t>(row.column_int64(3)), static_cast<uint16_t>(row.column_int64(4))};
  r.architecture = row.column_text(5);
  r.publisher = row.column_text(6);
  r.install_location = row.column_text(7);
  r.status = unpack_flags(row.column_int64(8));
  r.visible_after_ms = row.column_int64(9);
  r.servicing_until_ms = row.column_int64(10);
  r.deployment_until_ms = row.column_int64(11);
  return r;
}

// Every registration `query` gives, in its order.
Result<std::vector<Registration>> read_registrations(db::Statement& query) {
  std::vector<Registration> out;
  // An error from step ends the read with that error and drops the rows read so far; a false step
  // means there are no more rows.
  while (true) {
    auto row = query.step();
    if (!row) return row.error();
    if (!*row) return out;
    out.push_back(read_registration(query));
  }
}

// The WHERE clause that picks a name and, when given, one version (parameters 1 to 5 and 7).
constexpr std::string_view kPick =
    "folded_name IN (?1, ?7) AND (?2 IS NULL OR (major = ?2 AND minor = ?3 AND build = ?4 AND "
    "revision = ?5))";

// Binds ?7 to the earlier key so rows an earlier build stored still match. Without a version, ?2
// to ?5 are NULL and kPick's version test passes for every row. Parameter 6 is left for the
// caller.
void bind_pick(db::Statement& statement, std::string_view name, std::optional<Version> version) {
  statement.bind_text(1, folded_name(name)).bind_text(7, earlier_folded_name(name));
  if (version) {
    statement.bind(2, version->major).bind(3, version->minor).bind(4, version->build)
        .bind(5, version->revision);
  } else {
    statement.bind_null(2).bind_null(3).bind_null(4).bind_null(5);
  }
}

Error not_found(std::string_view what, std::string_view name, std::optional<Version> version) {
  return make_error(kNotFound, fmt::format("{} {}{}", what, name,
                                           version ? " " + version->text() : std::string()));
}

// Runs a statement that changes rows picked by name and version; 1168 when it changed none.
Status change_picked(std::string_view sql, std::string_view name, std::optional<Version> version,
                     std::optional<int64_t> extra = std::nullopt) {
  // Names the rows in the not-found error that write_rows returns when the statement changed none.
  const std::string what =
      fmt::format("package {}{}", name, version ? " " + version->text() : std::string());
  return write_rows(
      sql,
      [&](db::Statement& statement) {
        bind_pick(statement, name, version);
        // ?6 carries the caller's extra value, such as set_status's on/off switch; it stays
        // unbound when extra is empty.
        if (extra) statement.bind(6, *extra);
      },
      true, what);
}

}  // namespace

std::string Version::text() const { return fmt::format("{}.{}.{}.{}", major, minor, build, revision); }

std::optional<Version> parse_version(std::string_view text) {
  std::array<uint16_t, 4> parts{};
  size_t index = 0;
  while (true) {
    // A fifth part is reached only when a dot followed the fourth, so five parts fail here.
    if (index == parts.size()) return std::nullopt;
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[index]);
    // from_chars takes no sign and sets ec on overflow; end short of the part's end means a
    // non-digit followed the digits; an empty part comes from a leading, trailing or doubled dot.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    ++index;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2], parts[3]};
}

std::string_view property_name(StatusProperty property) {
  return kPropertyNames[static_cast<size_t>(property)];
}

// Compared with path::equal_names, so every spelling that rule treats as equal finds the same
// property.
std::optional<StatusProperty> parse_property(std::string_view name) {
  for (size_t i = 0; i < kPropertyNames.size(); ++i) {
    if (path::equal_names(kPropertyNames[i], name)) return static_cast<StatusProperty>(i);
  }
  return std::nullopt;
}

std::string publisher_id(std::string_view publisher) {
  // The first 64 bits of the SHA-256 of the UTF-16LE publisher, read 5 bits at a time (a zero
  // bit appended) in Crockford's base32 alphabet.
  const std::string bytes = text::utf16_to_le_bytes(text::utf8_to_utf16(publisher));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  uint64_t bits = 0;
  // Takes the first 8 digest bytes, most significant first, so digest[0] fills bits 63 to 56.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | digest[i];
  constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string id;
  for (int i = 0; i < 13; ++i) {
    const int shift = 59 - 5 * i;  // 65 bits: the 64 of the hash and one zero bit
    // i = 0 takes bits 63 to 59 and i = 11 takes bits 8 to 4; i = 12 has shift -1, so it takes
    // bits 3 to 0 followed by the appended zero.
    const uint64_t index = shift >= 0 ? (bits >> shift) & 0x1F : (bits << -shift) & 0x1F;
    id += kAlphabet[index];
  }
  return id;
}

std::string full_name(const Registration& r) {
  return fmt::format("{}_{}_{}__{}", r.name, r.version.text(), r.architecture,
                     publisher_id(r.publisher));
}

// Uses only the name and publisher id, so every version and architecture of one package shares it.
std::string family_name(const Registration& r) {
  return fmt::format("{}_{}", r.name, publisher_id(r.publisher));
}

std::string default_install_location(const Registration& registration) {
  return "C:\\Program Files\\WindowsApps\\" + full_name(registration);
}

namespace {

// The ON CONFLICT target includes publisher, which only the family-keyed UNIQUE constraint has, so
// require_family_keys must pass first. A conflict updates the row in place, keeping its id and so
// its position in id order.
Status insert_registration(db::Database& database, const Registration& r) {
  if (Status keyed = require_family_keys(database); !keyed) return keyed;
  auto row = database.prepare(fmt::format(
      "INSERT INTO package_registrations (folded_name, {}) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT (folded_name, publisher, major, minor, build, revision, architecture) "
      "DO UPDATE SET name = excluded.name, "
      "install_location = excluded.install_location, status_flags = excluded.status_flags, "
      "visible_after_ms = excluded.visible_after_ms, "
      "servicing_until_ms = excluded.servicing_until_ms, "
      "deployment_until_ms = excluded.deployment_until_ms",
      kColumns));
  if (!row) return row.error();
  // ?1 is the folded key and ?2 to ?13 follow kColumns; architecture is stored lowered, so x64 and
  // X64 hit the same unique entry.
  row->bind_text(1, folded_name(r.name))
      .bind_text(2, r.name)
      .bind(3, r.version.major)
      .bind(4, r.version.minor)
      .bind(5, r.version.build)
      .bind(6, r.version.revision)
      .bind_text(7, path::ascii_lower(r.architecture))
      .bind_text(8, r.publisher)
      .bind_text(9, r.install_location)
      .bind(10, pack_flags(r.status))
      .bind(11, r.visible_after_ms)
      .bind(12, r.servicing_until_ms)
      .bind(13, r.deployment_until_ms);
  return row->run();
}

// Adds `r` in one write transaction, after `before` ran in it.
Status write_registration(Registration r, const std::function<Status(db::Database&)>& before) {
  // An empty name is refused before the store is opened. An empty install location is filled from
  // full_name, so every row written here has one.
  if (r.name.empty()) return make_error(win32::kInvalidParameter, "a package needs a name");
  if (r.install_location.empty()) r.install_location = default_install_location(r);
  auto database = open_store();
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Status {
    // Rekeying first lets `before` and the insert see every row under its current key, so a
    // conflict or a delete by folded_name also reaches rows an earlier build wrote.
    if (Status rekeyed = rekey_earlier_rows(*database); !rekeyed) return rekeyed;
    if (before) {
      if (auto done = before(*database); !done) return done;
    }
    return insert_registration(*database, r);
  });
}

}  // namespace

Status add_registration(Registration r) { return write_registration(std::move(r), {}); }

Status replace_registrations(Registration r) {
  // These copies outlive the move of r into write_registration; the callback reads them by
  // reference when it runs inside the transaction.
  const Version version = r.version;
  const std::string name = r.name;
  const std::string publisher = r.publisher;
  // Deletes every other version of the same name and publisher, whatever its architecture; the
  // insert then adds or updates this one, and both commit in one transaction.
  return write_registration(std::move(r), [&](db::Database& database) -> Status {
    // Only the package's own family: another publisher's package of the same name stays.
    auto older = database.prepare(
        "DELETE FROM package_registrations WHERE folded_name IN (?1, ?7) AND publisher = ?6 AND NOT "
        "(major = ?2 AND minor = ?3 AND build = ?4 AND revision = ?5)");
    if (!older) return older.error();
    bind_pick(*older, name, version);
    // Bound after bind_pick, which leaves ?6 free.
    older->bind_text(6, publisher);
    return older->run();
  });
}

// Ordered by id, and an upsert keeps a row's id, so updated rows keep their place.
Result<std::vector<Registration>> registrations() {
  auto database = open_store();
  if (!database) return database.error();
  auto query = database->prepare(
      fmt::format("SELECT {} FROM package_registrations ORDER BY id", kColumns));
  if (!query) return query.error();
  return read_registrations(*query);
}

Result<std::vector<Registration>> find_registrations(std::string_view name,
                                                     std::optional<Version> version) {
  auto database = open_store();
  if (!database) return database.error();
  // Runs against the database opened above, either directly or inside the write transaction.
  const auto pick = [&]() -> Result<std::vector<Registration>> {
    auto query = database->prepare(fmt::format(
        "SELECT {} FROM package_registrations WHERE {} ORDER BY id", kColumns, kPick));
    if (!query) return query.error();
    bind_pick(*query, name, version);
    return read_registrations(*query);
  };
  // A lookup is what a write reads before it changes what it found: the rows an earlier build
  // keyed by its own rule take this build's key first, so that every spelling of a name finds
  // them on the first write too. Where this program may not write, the store is read as it is.
  Result<std::vector<Registration>> found =
      database->read_only()
          ? pick()
          : database->transaction(db::Access::Write, [&]() -> Result<std::vector<Registration>> {
              if (Status rekeyed = rekey_earlier_rows(*database); !rekeyed) return rekeyed.error();
              return pick();
            });
  // When the write transaction fails with kRevisionMismatch, the rows are read once more outside
  // it, without rekeying.
  if (!found && found.code() == win32::kRevisionMismatch) found = pick();
  if (!found) return found.error();
  // An empty match is returned as an error rather than an empty list, so success always carries at
  // least one row.
  if (found->empty()) return not_found("package", name, version);
  return found;
}

Status set_status(std::string_view name, std::optional<Version> version, StatusProperty property,
                  bool value) {
  // Tampered (index 7) gives bit 128: ?6 = 1 sets it with status_flags | 128 and ?6 = 0 clears it
  // with & ~128, on every row kPick matches.
  const int64_t bit = int64_t{1} << static_cast<int>(property);
  const std::string sql = fmt::format(
      "UPDATE package_registrations SET status_flags = CASE WHEN ?6 != 0 "
      "THEN status_flags | {0} ELSE status_flags & ~{0} END WHERE {1}",
      bit, kPick);
  return change_picked(sql, name, version, value ? 1 : 0);
}

Status remove_registration(std::string_view name, std::optional<Version> version,
                           std::optional<std::string_view> publisher) {
  const std::string what =
      fmt::format("package {}{}{}", name, version ? " " + version->text() : std::string(),
                  publisher ? " of " + std::string(*publisher) : std::string());
  return write_rows(
      fmt::format("DELETE FROM package_registrations WHERE {} AND (?6 IS NULL OR publisher = ?6)",
                  kPick),
      [&](db::Statement& statement) {
        bind_pick(statement, name, version);
        // A NULL ?6 makes the publisher test pass, so without a publisher the matching rows of
        // every family are deleted.
        if (publisher) statement.bind_text(6, *publisher);
        else statement.bind_null(6);
      },
      true, what);
}

}  // namespace platform::package_store
