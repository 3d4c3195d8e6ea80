#include "platform/system_programs.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "machine/windows_layout.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// "C/Windows/System32/netsh.exe" -> "C:\Windows\System32\netsh.exe"; nullopt for a top folder
// that is not a drive letter.
std::optional<std::string> windows_path_of(const fs::path& relative) {
  auto part = relative.begin();
  const std::string drive = part->string();
  if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0]))) return std::nullopt;
  std::string out = path::ascii_upper(drive) + ":";
  for (++part; part != relative.end(); ++part) out += "\\" + part->string();
  return out;
}

bool up_to_date(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_regular_file(target, ec)) return false;
  return fs::file_size(source, ec) == fs::file_size(target, ec) && !ec &&
         fs::last_write_time(source, ec) == fs::last_write_time(target, ec) && !ec;
}

// Links (or else copies) beside the target and renames over it, so a program that runs from the
// old file keeps running and no half-copied program can be started. A hard link shares the built
// program's bytes, which is safe because the layer never writes a file in place: its copies and
// writers replace the name (file_ops.h, file_writer.h).
Status copy_program(const fs::path& source, const fs::path& target, const std::string& shown) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return error_from_errno(ec.value(), fmt::format("creating the folder of {}", shown));
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), ::getpid());
  fs::remove(temp, ec);
  fs::create_hard_link(source, temp, ec);
  if (ec) {
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::last_write_time(temp, fs::last_write_time(source, ec), ec);
  }
  if (!ec) fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return error_from_errno(ec.value(), fmt::format("installing {}", shown));
  }
  return {};
}

fs::path running_program() {
  std::error_code ec;
  fs::path image = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : image;
}

}  // namespace

std::optional<fs::path> standins_dir(const Machine& machine) {
  if (auto dir = env::get(kStandinsVariable); dir && !dir->empty()) return fs::path(*dir);
  auto it = machine.raw().find("standins_dir");
  if (it != machine.raw().end() && it->is_string() && !it->get<std::string>().empty()) {
    return fs::path(it->get<std::string>());
  }
  // The build puts the stand-ins beside the programs (build/bin/standins), so a program run
  // from the build folder finds them without any setting.
  const fs::path image = running_program();
  std::error_code ec;
  const fs::path beside = image.parent_path() / "standins";
  if (!image.empty() && fs::is_directory(beside, ec)) return beside;
  return std::nullopt;
}

Result<std::vector<std::string>> install_system_programs(const Machine& machine) {
  std::vector<std::string> installed;
  const auto dir = standins_dir(machine);
  if (!dir) return installed;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) {
    return make_error(win32::kPathNotFound, fmt::format("the stand-ins folder {}", dir->string()));
  }
  for (fs::recursive_directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto windows = windows_path_of(it->path().lexically_relative(*dir));
    if (!windows) {
      return make_error(win32::kInvalidDrive, fmt::format("{} lies on no drive", it->path().string()));
    }
    auto target = to_host(machine, *windows);
    if (!target) return target.error();
    if (up_to_date(it->path(), *target)) continue;
    if (auto copied = copy_program(it->path(), *target, *windows); !copied) return copied.error();
    installed.push_back(*windows);
  }
  if (ec) return error_from_errno(ec.value(), fmt::format("listing {}", dir->string()));
  return installed;
}

bool running_as_system_program(const Machine& machine) {
  const fs::path image = running_program();
  if (image.empty()) return false;
  auto windows = to_windows(machine, image);
  if (!windows) return false;
  const std::string folder = layout::windows_folders(machine.settings()).windows + "\\";
  return windows->size() > folder.size() &&
         path::equal_names(std::string_view(*windows).substr(0, folder.size()), folder);
}

}  // namespace platform
