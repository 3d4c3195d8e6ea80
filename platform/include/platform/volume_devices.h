// The storage questions a program asks about the machine's volumes: GetLogicalDriveStringsW,
// the volume device opened by CreateFileW("\\.\C:") with no access rights, and
// IOCTL_STORAGE_QUERY_PROPERTY for the device descriptor (removable media, bus type) and the
// seek-penalty property. Answers come from machine.json "volumes" (keys "bus", "media",
// "removable_media", "device_error"); GetVolumePathNameW and the free space are in
// volume_space.h, GetDriveTypeW in system_info.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::volume_devices {

// STORAGE_BUS_TYPE values.
enum class BusType : uint32_t {
  Unknown = 0,
  Scsi = 1,
  Atapi = 2,
  Ata = 3,
  Ieee1394 = 4,
  Ssa = 5,
  Fibre = 6,
  Usb = 7,
  Raid = 8,
  Iscsi = 9,
  Sas = 10,
  Sata = 11,
  Sd = 12,
  Mmc = 13,
  Virtual = 14,
  FileBackedVirtual = 15,
  Spaces = 16,
  Nvme = 17,
  Scm = 18,
  Ufs = 19,
  NvmeOf = 20,
};

// The bus named in machine.json ("SATA", "NVMe", "USB", "SD", ... without case); Unknown for
// a name the table does not know.
BusType bus_type_from_name(std::string_view name);

// GetLogicalDriveStringsW: the root of every lettered volume ("C:\", "D:\"), in letter order.
Result<std::vector<std::string>> logical_drive_strings();

// STORAGE_DEVICE_DESCRIPTOR's fields that callers read.
struct DeviceDescriptor {
  bool removable_media = false;
  BusType bus_type = BusType::Unknown;
};

// An opened volume device.
class Device {
 public:
  // CreateFileW on "\\.\X:" with no access rights, read and write sharing, OPEN_EXISTING:
  // 2 for a letter without a volume, 123 for another form, the volume's "device_error" when set.
  static Result<Device> open(std::string_view device_path);

  // IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceProperty, PropertyStandardQuery.
  Result<DeviceDescriptor> descriptor() const;
  // IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceSeekPenaltyProperty: true for an "HDD" medium,
  // false for an "SSD"; any other medium fails with 1 (ERROR_INVALID_FUNCTION), as devices that
  // do not report the property do.
  Result<bool> incurs_seek_penalty() const;
  // CloseHandle.
  Status close();

 private:
  explicit Device(char letter) : letter_(letter) {}
  char letter_ = 0;
  bool open_ = false;
};

}  // namespace platform::volume_devices
