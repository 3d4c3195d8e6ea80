/*
 * Looks up processes in the snapshot TakeSnapshot takes and rewrites NT device paths with drive
 * letters; the device-to-drive map is built from the logical drives on the first NtPathToDosPath
 * call and reused by later calls.
 */
#include "debug_trace.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/dos_devices.h"
#include "platform/paths.h"

namespace kntsetup {

void CProcessToolHelp::TakeSnapshot() { snapshot_ = platform::process::snapshot(); }

int64_t CProcessToolHelp::FindProcessIdByName(std::string_view name) const {
  if (!snapshot_) return -1;
  for (const auto& entry : *snapshot_) {
    if (entry.pid == 0) continue;
    if (platform::path::equal_names(entry.exe_file, name)) return entry.pid;
  }
  return -1;
}

int CProcessToolHelp::NtPathToDosPath(std::string& path) {
  if (device_map_.empty()) {
    auto drives = platform::dos_devices::logical_drive_strings();
    if (!drives) {
      KNT_DEBUG_FAILURE("GetLogicalDriveStrings failed", drives.code());
      return 0;
    }
    for (const auto& root : *drives) {
      const std::string drive = root.substr(0, 2);
      if (auto device = platform::dos_devices::query_dos_device(drive)) device_map_[*device] = drive;
    }
  }
  // The device ends before the third backslash: \Device\HarddiskVolume3.
  size_t third = std::string::npos;
  for (size_t i = 0, seen = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && ++seen == 3) {
      third = i;
      break;
    }
  }
  if (third == std::string::npos) return 1;
  const std::string device = path.substr(0, third);
  // operator[] also inserts the unknown device with an empty drive, so later calls find it in the
  // map.
  const std::string& drive = device_map_[device];  // an unknown device maps to the empty text
  // Every occurrence is replaced, and the search resumes after the inserted drive:
  // "\Device\HarddiskVolume1\a\Device\HarddiskVolume1" with drive "C:" becomes "C:\a\C:".
  for (size_t at = path.find(device); at != std::string::npos;
       at = path.find(device, at + drive.size())) {
    path.replace(at, device.size(), drive);
  }
  return 1;
}

}  // namespace kntsetup
