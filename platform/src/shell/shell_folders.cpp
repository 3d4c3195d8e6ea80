/*
 * Maps a CSIDL folder number to a Windows path built from the current machine's folder layout, and
 * can create that folder on the host. special_folder strips the flag bits, looks the path up
 * through folder_of, and, when creation is asked for, maps the path to the host with to_host and
 * creates each missing directory. The Windows path, not the host path, is what callers get back.
 */
#include "platform/shell_folders.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "machine/windows_layout.h"

namespace platform::shell {

namespace {

// The low byte holds the folder number and these bits hold flags; masking them off turns a CSIDL
// of 0x8005 into 0x0005.
constexpr int kCsidlFlagMask = 0xFF00;  // CSIDL_FLAG_CREATE and the other flag bits

// The Windows path of a CSIDL on a machine, or nullopt for a CSIDL this machine does not know.
std::optional<std::string> folder_of(int csidl, const layout::WindowsFolders& f) {
  // Built once before the switch because both the Programs and the Startup cases are derived from
  // it.
  const std::string programs = f.start_menu + "\\Programs";
  const std::string common_programs = f.common_start_menu + "\\Programs";
  switch (csidl) {
    // Desktop and DesktopDirectory share the same path.
    case kCsidlDesktop:
    case kCsidlDesktopDirectory: return f.profile + "\\Desktop";
    case kCsidlPrograms: return programs;
    case kCsidlPersonal: return f.profile + "\\Documents";
    case kCsidlStartup: return programs + "\\Startup";
    case kCsidlStartMenu: return f.start_menu;
    case kCsidlCommonStartMenu: return f.common_start_menu;
    case kCsidlCommonPrograms: return common_programs;
    case kCsidlCommonStartup: return common_programs + "\\Startup";
    case kCsidlCommonDesktopDirectory: return f.public_profile + "\\Desktop";
    case kCsidlAppData: return f.app_data;
    case kCsidlLocalAppData: return f.local_app_data;
    case kCsidlCommonAppData: return f.program_data;
    case kCsidlWindows: return f.windows;
    case kCsidlSystem: return f.system;
    case kCsidlProgramFiles: return f.program_files;
    case kCsidlProfile: return f.profile;
    case kCsidlSystemX86: return f.system_x86;
    case kCsidlProgramFilesX86: return f.program_files_x86;
    case kCsidlCommonDocuments: return f.public_profile + "\\Documents";
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::string> special_folder(int csidl, bool create) {
  // The create flag bit inside the CSIDL has the same effect as passing create as true.
  create = create || (csidl & kCsidlFlagCreate) != 0;
  const int folder_id = csidl & ~kCsidlFlagMask;
  auto machine = Machine::current();
  if (!machine) return machine.error();
  const auto folder = folder_of(folder_id, layout::windows_folders((*machine)->settings()));
  if (!folder) {
    // The message shows the CSIDL as given, flags included, padded to four hex digits, e.g. 5
    // prints as 0x0005.
    return make_error(win32::kInvalidParameter, fmt::format("CSIDL {:#06x} is not known", csidl));
  }
  if (create) {
    // Directories are made on the host filesystem, so the Windows path is mapped first.
    auto host = to_host(**machine, *folder);
    if (!host) return host.error();
    std::error_code ec;
    // An existing directory is not an error here, so asking to create an existing folder still
    // succeeds.
    std::filesystem::create_directories(*host, ec);
    if (ec) return error_from_errno(ec.value(), fmt::format("cannot create {}", *folder));
  }
  return *folder;
}

}  // namespace platform::shell
