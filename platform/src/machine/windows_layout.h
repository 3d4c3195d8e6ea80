// The Windows paths of a machine's standard folders, as this process sees them: one place for
// the environment seeding and the special folders.
#pragma once

#include <string>

#include "platform/machine.h"

namespace platform::layout {

struct WindowsFolders {
  std::string windows;                 // C:\Windows
  std::string system;                  // C:\Windows\system32
  std::string system_x86;              // C:\Windows\SysWOW64 (system32 on a 32-bit machine)
  std::string users;                   // C:\Users
  std::string public_profile;          // C:\Users\Public
  std::string profile;                 // C:\Users\<user>
  std::string app_data;                // ...\AppData\Roaming
  std::string local_app_data;          // ...\AppData\Local
  std::string temp;                    // ...\AppData\Local\Temp
  std::string program_data;            // C:\ProgramData
  std::string program_files;           // for this process: (x86) in a 32-bit process
  std::string program_files_native;    // C:\Program Files (ProgramW6432)
  std::string program_files_x86;       // C:\Program Files (x86)
  std::string start_menu;              // ...\Roaming\Microsoft\Windows\Start Menu
  std::string common_start_menu;       // C:\ProgramData\Microsoft\Windows\Start Menu
};

// True for a 32-bit process (registry::process_is_32bit) on a 64-bit machine.
bool is_wow64(const MachineSettings& settings);

WindowsFolders windows_folders(const MachineSettings& settings);

// PROCESSOR_ARCHITECTURE's spelling of a processor architecture number ("AMD64", "x86", ...).
std::string architecture_name(uint16_t architecture);

}  // namespace platform::layout
