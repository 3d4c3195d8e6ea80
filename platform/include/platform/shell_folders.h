// Special folders by CSIDL, as SHGetSpecialFolderPath reports them on the machine.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform::shell {

inline constexpr int kCsidlDesktop = 0x0000;
inline constexpr int kCsidlPrograms = 0x0002;
inline constexpr int kCsidlPersonal = 0x0005;
inline constexpr int kCsidlStartup = 0x0007;
inline constexpr int kCsidlStartMenu = 0x000b;
inline constexpr int kCsidlDesktopDirectory = 0x0010;
inline constexpr int kCsidlCommonStartMenu = 0x0016;
inline constexpr int kCsidlCommonPrograms = 0x0017;
inline constexpr int kCsidlCommonStartup = 0x0018;
inline constexpr int kCsidlCommonDesktopDirectory = 0x0019;
inline constexpr int kCsidlAppData = 0x001a;
inline constexpr int kCsidlLocalAppData = 0x001c;
inline constexpr int kCsidlCommonAppData = 0x0023;
inline constexpr int kCsidlWindows = 0x0024;
inline constexpr int kCsidlSystem = 0x0025;
inline constexpr int kCsidlProgramFiles = 0x0026;
inline constexpr int kCsidlProfile = 0x0028;
inline constexpr int kCsidlSystemX86 = 0x0029;
inline constexpr int kCsidlProgramFilesX86 = 0x002a;
inline constexpr int kCsidlCommonDocuments = 0x002e;
inline constexpr int kCsidlFlagCreate = 0x8000;

// The Windows path of a special folder of the current machine (C:\Users\<user>\Desktop, ...).
// With `create` (or kCsidlFlagCreate in csidl) the folder is created under the machine root.
// An unknown CSIDL is an Error (87).
Result<std::string> special_folder(int csidl, bool create = false);

}  // namespace platform::shell
