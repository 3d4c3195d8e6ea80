// The helper's settings file: %LOCALAPPDATA%\Corvanta\cfg.ini (the temporary folder's
// Corvanta\cfg.ini when LOCALAPPDATA is unset), read and written one key at a time through the
// platform's private-profile functions. Paths are Windows paths of the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumivane_lib::settings {

inline constexpr std::string_view kDataFolderName = "Corvanta";
inline constexpr std::string_view kSettingsFileName = "cfg.ini";
// The buffer the value reader hands to the platform, in UTF-16 units.
inline constexpr uint32_t kValueBufferUnits = 32768;

// LOCALAPPDATA joined with "Corvanta"; fails when LOCALAPPDATA is unset.
platform::Result<std::string> app_data_dir();

// The settings file path, with the temporary-folder fallback.
std::string config_ini_path();

// Fails with "INI section, key, or value contains a NUL character" when the text holds U+0000.
platform::Status reject_nul(std::string_view text);

// Makes sure the file exists: creates its folder and, when the file is missing, a file holding
// only the UTF-16LE byte-order mark. An existing file is never touched.
platform::Status ensure_ini_file(std::string_view path);

// Writes key=value into the section (an empty value stays as "key="), creating the file first.
platform::Status write_ini_value(std::string_view path, std::string_view section,
                                 std::string_view key, std::string_view value);

// The platform's WritePrivateProfileStringW with all three texts present.
platform::Status write_private_profile_string(std::string_view section, std::string_view key,
                                              std::string_view value, std::string_view path);

// The value of the key, trimmed; nothing for a missing, empty or blank value. Creates the file
// first. A value that fills the whole buffer may have been cut and is an error.
platform::Result<std::optional<std::string>> read_ini_value(std::string_view path,
                                                            std::string_view section,
                                                            std::string_view key);

}  // namespace lumivane_lib::settings
