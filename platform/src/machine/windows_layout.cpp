/*
 * Builds a machine's Windows folder paths from its settings: 64-bit architectures get SysWOW64 and
 * "Program Files (x86)", and a 32-bit process on such a machine sees the x86 folder as its Program
 * Files.
 */
#include "machine/windows_layout.h"

#include "platform/process_bitness.h"

namespace platform::layout {

namespace {

// Any code not listed here, including unknown ones, counts as 32-bit.
bool is_64bit_architecture(uint16_t architecture) {
  return architecture == 9 || architecture == 6 || architecture == 12;  // AMD64, IA64, ARM64
}

}  // namespace

// True only for a 32-bit process on a 64-bit architecture, e.g. architecture 9 gives true, 0 gives
// false.
bool is_wow64(const MachineSettings& settings) {
  return registry::process_is_32bit() && is_64bit_architecture(settings.processor_architecture);
}

WindowsFolders windows_folders(const MachineSettings& settings) {
  const bool machine_64bit = is_64bit_architecture(settings.processor_architecture);
  WindowsFolders f;
  f.windows = "C:\\Windows";
  f.system = f.windows + "\\system32";
  // On a 32-bit machine the x86 system folder is system32 itself.
  f.system_x86 = machine_64bit ? f.windows + "\\SysWOW64" : f.system;
  f.users = "C:\\Users";
  f.public_profile = f.users + "\\Public";
  f.profile = f.users + "\\" + settings.user_name;
  f.app_data = f.profile + "\\AppData\\Roaming";
  f.local_app_data = f.profile + "\\AppData\\Local";
  f.temp = f.local_app_data + "\\Temp";
  f.program_data = "C:\\ProgramData";
  f.program_files_native = "C:\\Program Files";
  f.program_files_x86 = machine_64bit ? "C:\\Program Files (x86)" : f.program_files_native;
  // Same rule as is_wow64, so only a 32-bit process on a 64-bit machine gets the x86 folder.
  f.program_files = is_wow64(settings) ? f.program_files_x86 : f.program_files_native;
  f.start_menu = f.app_data + "\\Microsoft\\Windows\\Start Menu";
  f.common_start_menu = f.program_data + "\\Microsoft\\Windows\\Start Menu";
  return f;
}

// Unlisted codes yield "UNKNOWN".
std::string architecture_name(uint16_t architecture) {
  switch (architecture) {
    case 0: return "x86";
    case 5: return "ARM";
    case 6: return "IA64";
    case 9: return "AMD64";
    case 12: return "ARM64";
    default: return "UNKNOWN";
  }
}

}  // namespace platform::layout
