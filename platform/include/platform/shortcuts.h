// Shell shortcuts: shell links (.lnk, as IShellLinkW and IPersistFile save and load them) and
// Internet shortcuts (.url, as IUniformResourceLocatorW saves them).
//
// A .lnk file of the machine is a small JSON document of ours (UTF-8), not the binary Windows
// format, so that tests and `platformctl shortcuts` read it directly:
//     {
//       "format": "corvanta-shell-link",
//       "version": 1,
//       "target": "C:\\Program Files (x86)\\Corvanta\\Corvanta.exe",
//       "arguments": "--from-desktop",
//       "working_directory": "C:\\Program Files (x86)\\Corvanta",
//       "description": "Corvanta",
//       "icon_location": "",
//       "icon_index": 0,
//       "show_command": 1
//     }
// A .url file has the standard form, lines ending in CR LF, text in UTF-8:
//     [InternetShortcut]
//     URL=https://example.com/
//     IconFile=C:\...\app.ico      (only when an icon is set)
//     IconIndex=0                  (likewise)
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::shortcuts {

inline constexpr const char* kLinkFormat = "corvanta-shell-link";
inline constexpr int kLinkVersion = 1;

struct ShellLink {
  std::string target{};             // SetPath
  std::string arguments{};          // SetArguments
  std::string working_directory{};  // SetWorkingDirectory
  std::string description{};        // SetDescription
  std::string icon_location{};      // SetIconLocation: path and index
  int icon_index = 0;
  int show_command = 1;  // SW_SHOWNORMAL
};

struct InternetShortcut {
  std::string url{};
  std::string icon_file{};
  int icon_index = 0;
};

// IPersistFile::Save: writes the whole file at once, replacing any file at the path. Errors: 3
// when the folder does not exist, 5 when the path is a folder, 32 when the file is held open.
Status save_link(std::string_view link_path, const ShellLink& link);
// IPersistFile::Load. Errors: 2, 3, 13 (ERROR_INVALID_DATA) when the file is not a link of ours.
Result<ShellLink> load_link(std::string_view link_path);

Status save_internet_shortcut(std::string_view url_path, const InternetShortcut& shortcut);
// Error 13 when the file has no URL in an [InternetShortcut] section.
Result<InternetShortcut> load_internet_shortcut(std::string_view url_path);

}  // namespace platform::shortcuts
