// The simulated Windows machine: a folder named by PLATFORM_ROOT holding machine.json (settings),
// machine.db (registry and other tables), drives/<letter>/ (the drives' contents), dialogs.log and
// debug.log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace platform {

inline constexpr const char* kPlatformRootVariable = "PLATFORM_ROOT";
// Set to "1" for a process that was started elevated ("runas" with consent): it runs with an
// administrator's token whatever the machine's "elevated" setting says.
inline constexpr const char* kElevatedProcessVariable = "PLATFORM_ELEVATED_PROCESS";

// One volume of the machine, as machine.json "volumes" lists it.
struct Volume {
  char letter = 'C';                 // upper case
  std::string drive_type = "fixed";  // fixed, removable, remote, cdrom, ramdisk
  std::string bus = "SATA";          // SATA, NVMe, USB, SCSI, ...
  std::string media = "SSD";         // SSD, HDD, unknown
  std::string file_system = "NTFS";  // NTFS, FAT32, exFAT, ...
  std::string label;
  // Free bytes; absent means "taken from the host file system of drives/<letter>".
  std::optional<uint64_t> free_bytes;
  std::optional<uint64_t> total_bytes;
};

struct MachineSettings {
  uint32_t major_version = 10;
  uint32_t minor_version = 0;
  uint32_t build_number = 22631;
  uint16_t processor_architecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
  std::string user_name = "User";
  std::string computer_name = "CORVANTA-PC";
  bool elevated = true;  // this process's token; an elevated child of "runas" overrides it
  uint32_t ansi_code_page = 936;
  std::vector<Volume> volumes;
  // libcurl CURLOPT_CONNECT_TO entries ("host:port:connect-to-host:connect-to-port").
  std::vector<std::string> connect_to;
  // PEM files (host paths, or paths relative to the machine root) trusted in addition to the
  // host's own certificate store.
  std::vector<std::string> trusted_certificates;
};

class Machine {
 public:
  // The machine of this process: PLATFORM_ROOT, created with default settings on first use.
  // A relative PLATFORM_ROOT is replaced by the machine's absolute root in the environment, so
  // the process's children start with that.
  // The result is cached for the life of the process; reload() drops the cache (tests).
  static Result<Machine*> current();
  static void reload();

  // Creates a machine at `root` when none is there (default machine.json, drive C: and the
  // standard folders); opens an existing one and never overwrites it.
  static Result<Machine> open_or_create(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  const MachineSettings& settings() const { return settings_; }
  // The whole machine.json, for settings that a single facility owns (stand-in behaviour, ...).
  const nlohmann::json& raw() const { return raw_; }

  std::filesystem::path db_path() const { return root_ / "machine.db"; }
  std::filesystem::path drives_dir() const { return root_ / "drives"; }
  std::filesystem::path drive_dir(char letter) const;

  // Writes machine.json back with one key changed (tests and platformctl): the file as it is on
  // disk, so a key another process has set in the meantime stays.
  Status set_setting(const std::string& key, const nlohmann::json& value);

 private:
  std::filesystem::path root_;
  MachineSettings settings_;
  nlohmann::json raw_;
};

// While one lives, the calling thread keeps its machine.db connection open from one machine call
// (registry, services, firewall, ...) to the next instead of opening the file for each call: for
// a program's thread that makes many calls in a row. Scopes may nest. The connection is opened
// again when the file was replaced or rewritten by another hand (its identity, size or time
// changed). Other processes see every committed change at once, as before. A process that forks
// without exec should not use machine calls in the child while a scope of the parent's thread
// is open (SQLite's rule for connections open across fork); the child at least never reuses the
// parent's connection.
class KeepMachineDatabaseOpen {
 public:
  KeepMachineDatabaseOpen();
  ~KeepMachineDatabaseOpen();
  KeepMachineDatabaseOpen(const KeepMachineDatabaseOpen&) = delete;
  KeepMachineDatabaseOpen& operator=(const KeepMachineDatabaseOpen&) = delete;
};

// The default machine.json contents for a new machine.
nlohmann::json default_machine_json();
// Parses machine.json contents; a corrupt or ill-typed document is an Error (code 1610).
Result<MachineSettings> parse_machine_settings(const nlohmann::json& doc);

}  // namespace platform
