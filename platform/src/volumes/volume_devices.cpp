/*
 * Emulates volume devices and drive enumeration from the current machine's settings. volume_of
 * finds a volume by letter in the parsed settings, then reads removable_media and device_error
 * from the raw "volumes" rows, since the parsed Volume does not carry them. Device::open accepts
 * only the form \\.\X: and fails with a configured device_error. descriptor and
 * incurs_seek_penalty re-read the volume on each call, so setting changes show without reopening.
 * Those two and close fail with an invalid-handle error once the device is closed.
 */
#include "platform/volume_devices.h"

#include <array>
#include <utility>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::volume_devices {
namespace {

// The error incurs_seek_penalty returns when the media is neither "hdd" nor "ssd".
constexpr uint32_t kInvalidFunction = 1;

const Volume* volume_with_letter(const MachineSettings& settings, char letter) {
  for (const Volume& volume : settings.volumes) {
    if (volume.letter == letter) return &volume;
  }
  return nullptr;
}

// A volume's settings with the storage keys that only this facility reads.
struct VolumeFacts {
  Volume volume;
  std::optional<bool> removable_media;
  std::optional<uint32_t> device_error;
};

Result<VolumeFacts> volume_of(char letter) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  const Volume* volume = volume_with_letter((*machine)->settings(), letter);
  if (!volume) return make_error(win32::kFileNotFound, std::string("no volume ") + letter + ":");
  // Both extra facts start unset, so a volume whose rows lack these keys (or has no "volumes"
  // array) reports nullopt for them.
  VolumeFacts facts{.volume = *volume, .removable_media = std::nullopt, .device_error = std::nullopt};
  const auto rows = (*machine)->raw().find("volumes");
  if (rows == (*machine)->raw().end() || !rows->is_array()) return facts;
  // Rows are matched by letter case-insensitively. If several rows match, a later row's valid
  // value overwrites an earlier one, and an absent or mistyped key keeps the earlier value.
  for (const auto& row : *rows) {
    const auto name = row.find("letter");
    if (name == row.end() || !name->is_string() ||
        path::ascii_upper(name->get<std::string>()) != std::string(1, letter)) {
      continue;
    }
    if (auto removable = row.find("removable_media");
        removable != row.end() && removable->is_boolean()) {
      facts.removable_media = removable->get<bool>();
    }
    if (auto fault = row.find("device_error"); fault != row.end() && fault->is_number_unsigned()) {
      facts.device_error = fault->get<uint32_t>();
    }
  }
  return facts;
}

}  // namespace

// Case-insensitive exact match: "NVMe" gives Nvme, while "nvme-of" or "" gives Unknown.
BusType bus_type_from_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, BusType>, 20> kNames{{
      {"scsi", BusType::Scsi},       {"atapi", BusType::Atapi},
      {"ata", BusType::Ata},         {"ieee1394", BusType::Ieee1394},
      {"ssa", BusType::Ssa},         {"fibre", BusType::Fibre},
      {"usb", BusType::Usb},         {"raid", BusType::Raid},
      {"iscsi", BusType::Iscsi},     {"sas", BusType::Sas},
      {"sata", BusType::Sata},       {"sd", BusType::Sd},
      {"mmc", BusType::Mmc},         {"virtual", BusType::Virtual},
      {"filebackedvirtual", BusType::FileBackedVirtual},
      {"spaces", BusType::Spaces},   {"nvme", BusType::Nvme},
      {"scm", BusType::Scm},         {"ufs", BusType::Ufs},
      {"nvmeof", BusType::NvmeOf},
  }};
  const std::string lower = path::ascii_lower(name);
  for (const auto& [text, bus] : kNames) {
    if (lower == text) return bus;
  }
  return BusType::Unknown;
}

Result<std::vector<std::string>> logical_drive_strings() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  std::vector<std::string> roots;
  // Only uppercase letters A to Z are tried, in order, so volumes C and A give {"A:\\", "C:\\"}.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (volume_with_letter((*machine)->settings(), letter)) {
      roots.push_back(std::string(1, letter) + ":\\");
    }
  }
  return roots;
}

Result<Device> Device::open(std::string_view device_path) {
  // The path must be exactly six characters: "\\.\c:" passes, and its letter at index 4 is
  // uppercased to 'C'.
  const bool device_form = device_path.size() == 6 && device_path.starts_with("\\\\.\\") &&
                           device_path[5] == ':';
  const char letter = device_form ? path::ascii_upper(device_path.substr(4, 1))[0] : 0;
  // A non-letter in the drive position, as in "\\.\1:", is rejected here before any lookup.
  if (!device_form || letter < 'A' || letter > 'Z') {
    return make_error(win32::kInvalidName, "not a volume device: " + std::string(device_path));
  }
  auto volume = volume_of(letter);
  if (!volume) return volume.error();
  if (volume->device_error) {
    return make_error(*volume->device_error, "open " + std::string(device_path));
  }
  Device device(letter);
  device.open_ = true;
  return device;
}

Result<DeviceDescriptor> Device::descriptor() const {
  if (!open_) return make_error(win32::kInvalidHandle, "volume device is closed");
  auto volume = volume_of(letter_);
  if (!volume) return volume.error();
  const Volume& v = volume->volume;
  // An explicit removable_media row value wins; otherwise a drive_type of "removable" in any case
  // means removable.
  return DeviceDescriptor{.removable_media = volume->removable_media.value_or(
                              path::ascii_lower(v.drive_type) == "removable"),
                          .bus_type = bus_type_from_name(v.bus)};
}

Result<bool> Device::incurs_seek_penalty() const {
  if (!open_) return make_error(win32::kInvalidHandle, "volume device is closed");
  auto volume = volume_of(letter_);
  if (!volume) return volume.error();
  const std::string media = path::ascii_lower(volume->volume.media);
  if (media == "hdd") return true;
  if (media == "ssd") return false;
  return make_error(kInvalidFunction, "the device does not report a seek penalty");
}

Status Device::close() {
  if (!open_) return make_error(win32::kInvalidHandle, "volume device is closed");
  // A second close finds open_ false and returns the invalid-handle error.
  open_ = false;
  return {};
}

}  // namespace platform::volume_devices
