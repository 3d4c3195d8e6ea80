/*
 * Reads and changes the process's current folder in Windows form. Reading maps the host working
 * folder back through to_windows. Changing locates the Windows path, maps it to the host, checks
 * that a folder is there, and then calls chdir.
 */
#include "platform/current_directory.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "files/file_locate.h"
#include "platform/errors.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"

namespace platform {

Result<std::string> current_directory() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return error_from_errno(ec.value(), "reading the current folder");
  return to_windows(here);
}

Status set_current_directory(std::string_view path) {
  auto folder = files_detail::locate(path);
  if (!folder) return folder.error();
  auto host = to_host(folder->windows);
  if (!host) return host.error();
  std::error_code ec;
  if (!std::filesystem::exists(*host, ec)) {
    // A missing last component gives file-not-found; when its parent folder is missing too,
    // path-not-found.
    return make_error(folder->parent_exists ? win32::kFileNotFound : win32::kPathNotFound,
                      fmt::format("changing to {}", path));
  }
  if (!std::filesystem::is_directory(*host, ec)) {
    return make_error(win32::kDirectory, fmt::format("{} is not a folder", path));
  }
  if (::chdir(host->c_str()) != 0) return files_detail::host_error(errno, "changing to", path);
  return {};
}

}  // namespace platform
