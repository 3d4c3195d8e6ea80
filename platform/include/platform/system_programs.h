// The machine's system programs (netsh.exe, regsvr32.exe, ...) are stand-ins of ours. They are
// built into a folder whose layout mirrors the machine's drives ("<dir>/C/Windows/System32/
// netsh.exe" is C:\Windows\System32\netsh.exe) and copied into each machine.
#pragma once

#include <filesystem>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

class Machine;

inline constexpr const char* kStandinsVariable = "KNT_STANDINS_DIR";

// A build's stand-ins folder holds, beside the drive folders, its stamp: the file
// "system-programs.json" naming the version of each part of machine.db its programs work with
// ({"schema_versions": {"packages": 2, ...}}). A folder without it is of a build before the stamp.
inline constexpr const char* kStandinsStampFile = "system-programs.json";

// The stand-ins folder: the environment variable KNT_STANDINS_DIR, else the host path in
// machine.json "standins_dir", else the folder "standins" beside the running program, else none.
std::optional<std::filesystem::path> standins_dir(const Machine& machine);

// This build's own stand-ins: the first of those three places whose stamp names the versions this
// build keeps; none when no place holds them (another build's folder is passed over).
std::optional<std::filesystem::path> own_standins_dir(const Machine& machine);

// For each of those places whose stamp is damaged, what is wrong with it ("the stamp
// <dir>/system-programs.json is damaged: ...").
std::vector<std::string> damaged_stamps(const Machine& machine);

// Writes this build's stamp into the stand-ins folder `dir` (the build does, after the programs).
Status write_standins_stamp(const std::filesystem::path& dir);

// Copies every file of the stand-ins folder `dir` to its place on the machine, after the dead
// copiers' temporaries beside them are swept (set_program_copy_sweep) (folders made as
// needed, names matched without case, permissions kept), then records in machine.db which
// programs stand there: the versions of the folder's stamp and the programs' files as they
// stand, or no versions for a folder without a stamp. A file that is already there with the same
// size and time is left alone, so calling this for an existing machine is cheap. Returns the
// Windows paths that were copied. Nothing is copied, and an Error says why, when the stamp is
// damaged (13, ERROR_INVALID_DATA: its versions must be whole numbers from 1 to 1000), when
// machine.db cannot be written (19), or when the store is at a version of some part that the
// folder's programs do not work with (1306; a folder without a stamp holds a build's from
// before the stamp). Further errors: 3 for a stand-ins folder that does not exist, 15
// (ERROR_INVALID_DRIVE) for a top folder that names no drive of the machine, and those of
// machine.db.
Result<std::vector<std::string>> install_system_programs_from(const Machine& machine,
                                                              const std::filesystem::path& dir);
// A Windows folder the programs of a stand-ins folder go into, and the names they take there.
struct ProgramFolder {
  std::string folder;
  std::vector<std::string> programs;
};
// Those of the stand-ins folder `dir`, each folder once.
Result<std::vector<ProgramFolder>> system_program_folders(const Machine& machine,
                                                          const std::filesystem::path& dir);

// A copy of a program is made beside its target under ".<name>.<pid>.tmp" and renamed over it:
// the copier's process id in a name of exactly that shape for one of `programs`, for the sweep
// of dead copiers' leftovers (platform/leftovers.h); nothing for any other name.
std::optional<uint32_t> program_copy_owner(std::string_view name,
                                           const std::vector<std::string>& programs);

// Removes the temporaries of dead copiers (program_copy_owner) from the Windows folder `folder`
// beside `programs`; returns the Windows paths removed.
using ProgramCopySweep = std::vector<std::string> (*)(const std::string& folder,
                                                      const std::vector<std::string>& programs);
// Set once by the leftovers sweep (platform/leftovers.h), which judges whether a copier runs and
// stands on a floor above this one. install_system_programs_from sweeps with it before it
// copies, so every program that copies programs into a machine in use takes what a killed copy
// left; without it nothing is swept.
void set_program_copy_sweep(ProgramCopySweep sweep);

// The programs of standins_dir() into a machine being made (nothing to sweep there yet); without
// a stand-ins folder there is nothing to do.
Result<std::vector<std::string>> install_system_programs(const Machine& machine);

// The one answer to "can this machine's system programs use its store", asked by every step that
// starts a machine program which reads or writes machine.db (PowerShell, the elevated steps),
// before it starts it. The programs are judged by what stands in System32 and the record
// (machine/system_program_schemas.h): those of the record while its files stand, else those of a
// build before the stamp; where nothing tells (no record, or one without the programs' files),
// they use the store as the build that moved it left it. When they cannot and this program finds
// its own build's stand-ins, it copies them in (install_system_programs_from, whose errors it
// gives). Otherwise Error 1306 naming the part and the fix: "the machine's system programs cannot
// use its store: "packages" is at version 2, they work with version 1; run platformctl
// system-programs of this build (...)". A machine without machine.db can. Of the current machine.
Status programs_can_use_store();

// Whether the running program is one of the machine's system programs: its image lies in the
// machine's Windows folder (C:\Windows), where the stand-ins are copied.
bool running_as_system_program(const Machine& machine);

}  // namespace platform
