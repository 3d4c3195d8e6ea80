/*
 * Answers version, drive and process queries from the current Machine's settings, and records
 * shutdown requests in a machine database table. reported_version caps the version and get_version
 * packs it into one number. The volume list feeds both logical_drives and drive_type. exit_windows
 * only inserts a row, which shutdown_requests reads back in id order.
 */
#include "platform/system_info.h"

#include <fmt/format.h>

#include "machine/machine_db.h"
#include "machine/machine_records.h"
#include "machine/schema_versions.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/privileges.h"
#include "machine/windows_layout.h"
#include "volumes/mounted_folders.h"

namespace platform::system_info {

namespace {

constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE shutdown_requests (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  pid INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  reason INTEGER NOT NULL
);
)sql",
};
constexpr db::SchemaPart kSchema{.name = "shutdown_requests", .steps = kSchemaSteps};
// The build fails unless the step count matches this build's version for "shutdown_requests".
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

constexpr OsVersion kWindows8{.major = 6, .minor = 2, .build = 9200};

// Matching is exact and case-sensitive, so "Fixed" or an empty string gives Unknown.
DriveType type_of(const std::string& name) {
  if (name == "fixed") return DriveType::Fixed;
  if (name == "removable") return DriveType::Removable;
  if (name == "remote") return DriveType::Remote;
  if (name == "cdrom") return DriveType::Cdrom;
  if (name == "ramdisk") return DriveType::Ramdisk;
  return DriveType::Unknown;
}

// Changes ASCII letters only; every other byte passes through unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

Result<OsVersion> reported_version() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  const MachineSettings& s = (*machine)->settings();
  const OsVersion real{.major = s.major_version, .minor = s.minor_version, .build = s.build_number};
  // A machine set to 10.0 has major 10 > 6, so it reports 6.2.9200. One set to 6.1 reports its
  // real values, and any 6.2 or later reports the cap.
  const bool newer_than_8 = real.major > kWindows8.major ||
                            (real.major == kWindows8.major && real.minor >= kWindows8.minor);
  return newer_than_8 ? kWindows8 : real;
}

Result<uint32_t> get_version() {
  auto version = reported_version();
  if (!version) return version.error();
  // The build goes in the high 16 bits, the minor in bits 8..15 and the major in bits 0..7. For
  // 6.2.9200 that gives 0x23F00206.
  return ((version->build & 0x7FFF) << 16) | ((version->minor & 0xFF) << 8) | (version->major & 0xFF);
}

Result<bool> is_wow64_process() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  return layout::is_wow64((*machine)->settings());
}

Result<uint32_t> logical_drives() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  uint32_t mask = 0;
  for (const Volume& volume : (*machine)->settings().volumes) {
    const char letter = upper(volume.letter);
    // Volumes C and D set bits 2 and 3, giving 0xC. A letter outside A..Z adds nothing.
    if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
  }
  return mask;
}

DriveType drive_type(std::string_view root) {
  if (auto machine = Machine::current(); machine) {
    // A folder mounted at `root` decides first, so this works even when root is not a drive-letter
    // form.
    if (auto mounted = volumes::mounted_folder_at(**machine, root)) return type_of(mounted->drive_type);
  }
  // Accepts "C:", "C:\" and "C:/". Anything else, including "C:\dir", gives NoRootDir.
  const bool root_form = (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) &&
                         root[1] == ':';
  if (!root_form) return DriveType::NoRootDir;
  auto machine = Machine::current();
  if (!machine) return DriveType::NoRootDir;
  for (const Volume& volume : (*machine)->settings().volumes) {
    // Letters are compared after upper, so "d:" finds volume 'D'.
    if (upper(volume.letter) == upper(root[0])) return type_of(volume.drive_type);
  }
  return DriveType::NoRootDir;
}

Status exit_windows(uint32_t flags, uint32_t reason) {
  // The privilege is needed only when the flags ask for shutdown, reboot or power-off. Other flag
  // values are recorded without the check.
  const bool ends_windows = (flags & (kEwxShutdown | kEwxReboot | kEwxPowerOff)) != 0;
  if (ends_windows && !privileges::enabled("SeShutdownPrivilege")) {
    return make_error(win32::kPrivilegeNotHeld, "shutting Windows down needs SeShutdownPrivilege");
  }
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto row = database->prepare(
      "INSERT INTO shutdown_requests (time, pid, flags, reason) VALUES (?1, ?2, ?3, ?4)");
  if (!row) return row.error();
  // Records the current time text and the caller's process id next to the raw flags and reason.
  row->bind_text(1, records::now_text()).bind(2, records::current_pid()).bind(3, flags).bind(4, reason);
  return row->run();
}

// Returns every recorded request in ascending id order. An empty table gives an empty vector.
Result<std::vector<ShutdownRequest>> shutdown_requests() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto rows = database->prepare(
      "SELECT id, time, pid, flags, reason FROM shutdown_requests ORDER BY id");
  if (!rows) return rows.error();
  std::vector<ShutdownRequest> out;
  for (;;) {
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) return out;
    out.push_back(ShutdownRequest{.id = rows->column_int64(0),
                                  .time = rows->column_text(1),
                                  .pid = static_cast<uint32_t>(rows->column_int64(2)),
                                  .flags = static_cast<uint32_t>(rows->column_int64(3)),
                                  .reason = static_cast<uint32_t>(rows->column_int64(4))});
  }
}

}  // namespace platform::system_info
