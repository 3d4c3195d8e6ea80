// What Windows tells a program about the system, from machine.json: the version as GetVersion
// reports it, WOW64, the logical drives and their types; and ExitWindowsEx, which is recorded and
// never carried out (`platformctl shell` lists the requests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::system_info {

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

// GetVersionExW for a program without a compatibility manifest (ours carry none): Windows 8 and
// later report 6.2, build 9200; older versions report themselves.
Result<OsVersion> reported_version();
// GetVersion: major version in the low byte, minor in the next, build in the high word.
Result<uint32_t> get_version();

// IsWow64Process for this process: a 32-bit program (registry::set_process_is_32bit) on a 64-bit
// machine.
Result<bool> is_wow64_process();

// GetDriveTypeW values.
enum class DriveType : uint32_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  Cdrom = 5,
  Ramdisk = 6,
};

// GetLogicalDrives: bit 0 for A:, bit 2 for C:, ...
Result<uint32_t> logical_drives();
// GetDriveTypeW for "C:\" (also "C:" and "c:\"): the machine.json type of the volume, NoRootDir
// for a path that is not a drive's root or a letter that has no volume.
DriveType drive_type(std::string_view root);

// ExitWindowsEx flags and what the layer keeps of a request.
inline constexpr uint32_t kEwxLogoff = 0x0;
inline constexpr uint32_t kEwxShutdown = 0x1;
inline constexpr uint32_t kEwxReboot = 0x2;
inline constexpr uint32_t kEwxPowerOff = 0x8;

struct ShutdownRequest {
  int64_t id = 0;
  std::string time{};
  uint32_t pid = 0;
  uint32_t flags = 0;
  uint32_t reason = 0;
};

// ExitWindowsEx: recorded only. Shutting down, restarting or powering off needs the caller's
// SeShutdownPrivilege enabled (privileges.h); without it the request fails with 1314 and is not
// recorded.
Status exit_windows(uint32_t flags, uint32_t reason);
Result<std::vector<ShutdownRequest>> shutdown_requests();

}  // namespace platform::system_info
