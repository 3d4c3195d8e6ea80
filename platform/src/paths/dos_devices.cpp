/*
 * Answers drive queries from the current machine's settings: drive strings come from the volumes'
 * letters, and device names come from each volume's type and its position in the volume list.
 */
#include "platform/dos_devices.h"

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::dos_devices {

Result<std::vector<std::string>> logical_drive_strings() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  std::vector<std::string> drives;
  for (const auto& volume : (*machine)->settings().volumes) {
    drives.push_back(std::string(1, volume.letter) + ":\\");
  }
  return drives;
}

Result<std::string> query_dos_device(std::string_view drive) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  const auto letter = drive.size() >= 2 && drive[1] == ':'
                          ? path::ascii_upper(drive.substr(0, 1))
                          : std::string();
  int disk = 0;
  int cdrom = 0;
  for (const auto& volume : (*machine)->settings().volumes) {
    const bool is_cdrom = volume.drive_type == "cdrom";
    // Disks are numbered from 1 and CD-ROM drives from 0, each counting only earlier volumes of
    // its own kind. With volumes C disk, D cdrom, E disk, E gives \Device\HarddiskVolume2 and D
    // gives \Device\CdRom0. Only a two-character drive such as "C:" can match.
    if (!letter.empty() && volume.letter == letter[0] && drive.size() == 2) {
      return is_cdrom ? "\\Device\\CdRom" + std::to_string(cdrom)
                      : "\\Device\\HarddiskVolume" + std::to_string(disk + 1);
    }
    (is_cdrom ? cdrom : disk)++;
  }
  return make_error(win32::kFileNotFound, "querying the device of " + std::string(drive));
}

Result<std::string> to_nt_path(std::string_view windows_path) {
  auto normal = path::normalize(windows_path);
  if (!normal) return normal.error();
  if (!path::drive_letter(*normal)) {
    return make_error(win32::kInvalidName, "the path has no drive: " + std::string(windows_path));
  }
  auto device = query_dos_device(std::string_view(*normal).substr(0, 2));
  if (!device) return device.error();
  // The device name replaces the drive letter and colon, and the rest of the normalized path
  // follows unchanged.
  return *device + normal->substr(2);
}

}  // namespace platform::dos_devices
