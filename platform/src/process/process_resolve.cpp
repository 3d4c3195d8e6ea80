// Which program a command line names: CreateProcessW's search for a bare name and its ".exe".
#include <filesystem>
#include <system_error>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "process/process_internal.h"
#include "machine/windows_layout.h"

namespace platform::process {
namespace fs = std::filesystem;

namespace {

// Maps the Windows path to the host and asks whether a regular file is there; a path the machine
// cannot map, or any filesystem error, reads as no file.
bool is_file(std::string_view windows_path) {
  auto host = to_host(windows_path);
  std::error_code ec;
  return host && fs::is_regular_file(*host, ec);
}

// The name as given and, when it has no extension, with ".exe" (CreateProcess appends it).
std::string with_default_extension(std::string_view name) {
  std::string out(name);
  // A name with any extension is left alone, so "setup" is looked for as "setup.exe" while
  // "setup.bat" is looked for as given.
  if (path::extension(name).empty()) out += ".exe";
  return out;
}

// The Windows folder of a host folder when it lies in the machine.
std::optional<std::string> windows_folder_of(const fs::path& host) {
  auto mapped = to_windows(host);
  return mapped ? std::optional<std::string>(*mapped) : std::nullopt;
}

// The folders a bare name is tried in, in order: the host program's own folder, the current
// folder, the system folder, the Windows folder, then the absolute entries of Path;
// resolve_program takes the first that holds the file. The first two count only when they map into
// the machine.
std::vector<std::string> search_folders(const LaunchOptions& options) {
  std::vector<std::string> folders;
  std::error_code ec;
  if (auto self = fs::read_symlink("/proc/self/exe", ec); !ec) {
    if (auto folder = windows_folder_of(self.parent_path())) folders.push_back(*folder);
  }
  if (auto here = windows_folder_of(fs::current_path(ec))) folders.push_back(*here);
  if (auto machine = Machine::current()) {
    const auto layout_folders = layout::windows_folders((*machine)->settings());
    folders.push_back(layout_folders.system);
    folders.push_back(layout_folders.windows);
  }
  if (auto search_path = env::get("Path")) {
    size_t start = 0;
    // The loop runs while start reaches the end itself, so the last entry is read even after a
    // trailing ';'; empty and relative entries fail is_absolute and are dropped, so
    // "C:\a;;tools;D:\b" gives C:\a and D:\b.
    while (start <= search_path->size()) {
      size_t end = search_path->find(';', start);
      if (end == std::string::npos) end = search_path->size();
      const std::string folder = search_path->substr(start, end - start);
      if (path::is_absolute(folder)) folders.push_back(folder);
      start = end + 1;
    }
  }
  return folders;
}

}  // namespace

Result<std::string> resolve_program(const LaunchOptions& options) {
  std::string program = options.application;
  if (program.empty()) {
    const auto words = split_command_line(options.command_line);
    if (!words.empty()) program = words[0];
  }
  if (program.empty()) return make_error(win32::kFileNotFound, "no program to start");
  const std::string name = with_default_extension(program);
  // Any slash, backslash or ':' makes the name a path rather than a bare name, so the folder
  // search below is never used for it.
  const bool has_folder = name.find_first_of("\\/:") != std::string::npos;
  if (path::is_absolute(name)) {
    if (is_file(name)) return path::normalize(name);
    return make_error(win32::kFileNotFound, "starting " + program);
  }
  if (has_folder) {
    // A relative path with a folder in it counts from the caller's current folder.
    std::error_code ec;
    auto here = windows_folder_of(fs::current_path(ec));
    if (here && is_file(path::join(*here, name))) return path::normalize(path::join(*here, name));
    return make_error(win32::kFileNotFound, "starting " + program);
  }
  for (const std::string& folder : search_folders(options)) {
    const std::string candidate = path::join(folder, name);
    if (is_file(candidate)) return path::normalize(candidate);
  }
  return make_error(win32::kFileNotFound, "starting " + program);
}

}  // namespace platform::process
