/*
 * Reads and writes string values in the helper's INI file through the platform profile calls. The
 * file lives under LOCALAPPDATA, or under the temp directory when that variable is unset; every
 * read or write first rejects NUL characters and makes sure the folder and a Unicode file exist.
 * Text is UTF-8 on this side and converted to UTF-16 at the profile call.
 */
#include "settings/settings.h"

#include "common/unicode.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/temp_path.h"
#include "platform/text.h"

namespace lumivane_lib::settings {
namespace {

platform::Error invalid_input(std::string_view text) {
  return platform::Error{platform::win32::kInvalidParameter, std::string(text)};
}

platform::Error invalid_data(std::string_view text) {
  return platform::Error{platform::win32::kInvalidData, std::string(text)};
}

}  // namespace

platform::Result<std::string> app_data_dir() {
  auto local = platform::env::get("LOCALAPPDATA");
  if (!local) {
    return platform::Error{platform::win32::kEnvVarNotFound,
                           "environment variable LOCALAPPDATA is not set"};
  }
  return platform::path::join(*local, kDataFolderName);
}

// Never fails: without LOCALAPPDATA the path moves to the temp folder, so reads and writes still
// have a file.
std::string config_ini_path() {
  if (auto folder = app_data_dir()) return platform::path::join(*folder, kSettingsFileName);
  return platform::path::join(platform::path::join(platform::temp_path(), kDataFolderName),
                              kSettingsFileName);
}

// Fails with invalid parameter on any NUL byte; empty text passes.
platform::Status reject_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return invalid_input("INI section, key, or value contains a NUL character");
  }
  return {};
}

platform::Status ensure_ini_file(std::string_view path) {
  const std::string parent = platform::path::parent(path);
  // A path whose parent is empty or equals the path itself, less a trailing separator, has no
  // folder to create and is refused.
  if (parent.empty() || platform::path::strip_trailing_separator(path) == parent) {
    return invalid_input("configuration file has no parent directory");
  }
  if (auto made = platform::file_ops::create_directories(parent); !made) return made;
  if (auto present = platform::file_ops::exists(path); present && *present) return {};
  // Only a missing file is created, so existing values are never touched here.
  platform::Status created = platform::profile::create_unicode_profile(path);
  // Another process may have created it in between; that file is as good as ours.
  if (!created && created.error().code == platform::win32::kFileExists) return {};
  return created;
}

platform::Status write_private_profile_string(std::string_view section, std::string_view key,
                                              std::string_view value, std::string_view path) {
  const std::u16string section16 = platform::text::utf8_to_utf16(section);
  const std::u16string key16 = platform::text::utf8_to_utf16(key);
  const std::u16string value16 = platform::text::utf8_to_utf16(value);
  return platform::profile::write_private_profile_string(
      path, {.section = section16, .key = key16, .value = value16});
}

platform::Status write_ini_value(std::string_view path, std::string_view section,
                                 std::string_view key, std::string_view value) {
  for (std::string_view text : {section, key, value}) {
    if (auto checked = reject_nul(text); !checked) return checked;
  }
  if (auto ensured = ensure_ini_file(path); !ensured) return ensured;
  return write_private_profile_string(section, key, value, path);
}

platform::Result<std::optional<std::string>> read_ini_value(std::string_view path,
                                                            std::string_view section,
                                                            std::string_view key) {
  for (std::string_view text : {section, key}) {
    if (auto checked = reject_nul(text); !checked) return checked.error();
  }
  // Reading also creates the file, so a first read leaves an empty settings file behind.
  if (auto ensured = ensure_ini_file(path); !ensured) return ensured.error();
  const std::u16string section16 = platform::text::utf8_to_utf16(section);
  const std::u16string key16 = platform::text::utf8_to_utf16(key);
  const std::u16string value = platform::profile::get_private_profile_string(
      path, {.section = section16, .key = key16, .default_value = u"",
             .buffer_units = kValueBufferUnits});
  // A value that fills the buffer may have been cut off, so it is reported as an error rather than
  // returned short; with a buffer of N units, any value of N-1 or more units fails.
  if (value.size() >= kValueBufferUnits - 1) {
    return invalid_data("INI value exceeds the supported length");
  }
  // A missing key, an empty value and a value of only white space all read as no value.
  if (value.empty()) return std::optional<std::string>();
  // A lone surrogate is reported as invalid data before any conversion to UTF-8.
  if (common::has_lone_surrogate(value)) return invalid_data("INI value is not valid UTF-16");
  std::string trimmed = common::trim_white_space(platform::text::utf16_to_utf8(value));
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(trimmed));
}

}  // namespace lumivane_lib::settings
