// DOS device names: the machine's drive letters and the NT device behind each
// (QueryDosDeviceW), so that an NT image path such as \Device\HarddiskVolume1\Tools\x.exe can be
// told and turned back into C:\Tools\x.exe. Volume n of machine.json's "volumes" list is
// \Device\HarddiskVolume<n> (from 1); a cdrom volume is \Device\CdRom<k> (from 0).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::dos_devices {

// GetLogicalDriveStringsW: "C:\", "D:\", ... in the machine's order (1610 without a machine).
Result<std::vector<std::string>> logical_drive_strings();
// QueryDosDeviceW for "C:": "\Device\HarddiskVolume1" (2 for an unknown drive).
Result<std::string> query_dos_device(std::string_view drive);
// The NT form of a Windows path with a drive letter: C:\a -> \Device\HarddiskVolume1\a.
Result<std::string> to_nt_path(std::string_view windows_path);

}  // namespace platform::dos_devices
