#include "install_folder.h"

#include <cctype>

#include "kntbase/kntprocesstoolhelp.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kntsetup::installer {
namespace {

// PathGetDriveNumberW is not -1: a letter and a colon.
bool has_drive_letter(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// PathRemoveBackslashW: one trailing backslash goes, a drive root keeps it.
std::string remove_backslash(std::string path) {
  if (path.ends_with("\\") && !(path.size() == 3 && path[1] == ':')) path.pop_back();
  return path;
}

// Whether the text fits a MAX_PATH buffer: 259 UTF-16 code units and the terminator.
bool fits_max_path(const std::string& text) {
  return platform::text::utf8_to_utf16(text).size() <= kMaxPathChars;
}

}  // namespace

std::optional<std::string> MakeDriveFolder(const std::string& text) {
  if (!has_drive_letter(text)) return std::nullopt;
  return MakeDirectoryTree(text);
}

std::optional<std::string> MakeInstallFolder(const std::string& text) {
  // A text that does not fit is refused before anything is made: cut short, it would name
  // another folder than the one made.
  if (!fits_max_path(remove_backslash(text))) return std::nullopt;
  return MakeDriveFolder(text);
}

std::string FolderAsWindowsReads(const std::string& text) {
  auto normal = platform::path::normalize(text);
  if (!normal || !has_drive_letter(*normal) || !platform::path::is_absolute(*normal)) return text;
  return std::move(*normal);
}

}  // namespace kntsetup::installer
