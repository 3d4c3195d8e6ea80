#include "platform/system_programs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "machine/system_program_schemas.h"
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
  // A rename onto a name that is already a link to the same file (another copier's, or one
  // killed before it renamed) does nothing: the temporary stays, and goes here.
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (ec) return error_from_errno(ec.value(), fmt::format("installing {}", shown));
  return {};
}

fs::path running_program() {
  std::error_code ec;
  fs::path image = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : image;
}

// The places a stand-ins folder is named, in their order: KNT_STANDINS_DIR, machine.json
// "standins_dir", the folder "standins" beside the running program (the build puts the stand-ins
// beside the programs, build/bin/standins, so a program run from the build folder finds them
// without any setting).
std::vector<fs::path> standins_places(const Machine& machine) {
  std::vector<fs::path> places;
  if (auto dir = env::get(kStandinsVariable); dir && !dir->empty()) places.emplace_back(*dir);
  auto it = machine.raw().find("standins_dir");
  if (it != machine.raw().end() && it->is_string() && !it->get<std::string>().empty()) {
    places.emplace_back(it->get<std::string>());
  }
  const fs::path image = running_program();
  std::error_code ec;
  const fs::path beside = image.parent_path() / "standins";
  if (!image.empty() && fs::is_directory(beside, ec)) places.push_back(beside);
  return places;
}

// The most a part's version can be: each is the count of the part's steps.
constexpr int64_t kLargestVersion = 1000;

// A stamp's value as its message shows it: a number as written, anything else by its kind.
std::string shown_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return fmt::format("{}", value.get<uint64_t>());
  if (value.is_number_integer()) return fmt::format("{}", value.get<int64_t>());
  if (value.is_number_float()) return fmt::format("{}", value.get<double>());
  return fmt::format("a JSON {}", value.type_name());
}

// What the stamp of the folder `dir` names: no versions without a stamp file, and an Error 13
// (ERROR_INVALID_DATA) that says what is wrong with a stamp that is not one.
Result<std::optional<db::PartVersions>> read_stamp(const fs::path& dir) {
  const fs::path file = dir / kStandinsStampFile;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<db::PartVersions>();
  const auto damaged = [&](std::string_view what) {
    return make_error(win32::kInvalidData,
                      fmt::format("the stamp {} is damaged: {}", file.string(), what));
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return damaged("it cannot be read");
  // Parsed from a string, as machine.json is: one parser serves both in every program.
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return damaged("it is not JSON");
  if (!doc.is_object()) return damaged("it is not a JSON object");
  auto versions = doc.find("schema_versions");
  if (versions == doc.end() || !versions->is_object()) {
    return damaged("it has no object \"schema_versions\"");
  }
  db::PartVersions stamp;
  for (const auto& [name, version] : versions->items()) {
    const bool small = version.is_number_integer() && !version.is_number_float() &&
                       (version.is_number_unsigned() ? version.get<uint64_t>() <= kLargestVersion
                                                     : version.get<int64_t>() <= kLargestVersion);
    if (name.empty() || !small || version.get<int64_t>() < 1) {
      return damaged(fmt::format("\"{}\" is {}, not a version from 1 to {}", name,
                                 shown_value(version), kLargestVersion));
    }
    stamp.emplace(name, version.get<int64_t>());
  }
  if (stamp.empty()) return damaged("\"schema_versions\" names no part");
  return std::optional<db::PartVersions>(std::move(stamp));
}

// The programs of the folder `dir`: each file's host path and the Windows path it goes to.
struct FolderProgram {
  fs::path source;
  std::string windows;
  fs::path target;
};

Result<std::vector<FolderProgram>> folder_programs(const Machine& machine, const fs::path& dir) {
  std::vector<FolderProgram> programs;
  std::error_code ec;
  const fs::path stamp_file = dir / kStandinsStampFile;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path() == stamp_file) continue;
    auto windows = windows_path_of(it->path().lexically_relative(dir));
    if (!windows) {
      return make_error(win32::kInvalidDrive, fmt::format("{} lies on no drive", it->path().string()));
    }
    auto target = to_host(machine, *windows);
    if (!target) return target.error();
    programs.push_back({it->path(), std::move(*windows), std::move(*target)});
  }
  if (ec) return error_from_errno(ec.value(), fmt::format("listing {}", dir.string()));
  return programs;
}

// What the record keeps of the programs of the folder copied in: their files as they now stand.
db::ProgramsRecord record_of(const std::optional<db::PartVersions>& stamp,
                             const std::vector<FolderProgram>& programs) {
  db::ProgramsRecord record{.stamp = stamp, .programs = {}};
  if (!stamp) return record;
  for (const FolderProgram& program : programs) {
    if (auto identity = db::stamp_of(program.target)) {
      record.programs.push_back({.path = program.windows, .identity = *identity});
    }
  }
  return record;
}

ProgramCopySweep g_program_copy_sweep = nullptr;

Result<std::vector<std::string>> copy_standins(const Machine& machine, const fs::path& dir);

}  // namespace

void set_program_copy_sweep(ProgramCopySweep sweep) { g_program_copy_sweep = sweep; }

std::optional<fs::path> standins_dir(const Machine& machine) {
  std::vector<fs::path> places = standins_places(machine);
  if (places.empty()) return std::nullopt;
  return places.front();
}

std::optional<fs::path> own_standins_dir(const Machine& machine) {
  const db::PartVersions own = db::this_builds_parts();
  for (const fs::path& place : standins_places(machine)) {
    Result<std::optional<db::PartVersions>> stamp = read_stamp(place);
    if (stamp && *stamp == own) return place;
  }
  return std::nullopt;
}

std::vector<std::string> damaged_stamps(const Machine& machine) {
  std::vector<std::string> damaged;
  for (const fs::path& place : standins_places(machine)) {
    if (Result<std::optional<db::PartVersions>> stamp = read_stamp(place); !stamp) {
      damaged.push_back(stamp.error().message);
    }
  }
  return damaged;
}

Status write_standins_stamp(const fs::path& dir) {
  nlohmann::json versions = nlohmann::json::object();
  for (const auto& [name, version] : db::this_builds_parts()) versions[name] = version;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error_from_errno(ec.value(), fmt::format("creating {}", dir.string()));
  std::ofstream out(dir / kStandinsStampFile, std::ios::trunc);
  out << nlohmann::json{{"schema_versions", versions}}.dump(2) << "\n";
  out.close();
  if (!out) return make_error(win32::kWriteFault, fmt::format("writing the stamp in {}", dir.string()));
  return {};
}

Result<std::vector<std::string>> install_system_programs(const Machine& machine) {
  const auto dir = standins_dir(machine);
  if (!dir) return std::vector<std::string>();
  return copy_standins(machine, *dir);
}

Result<std::vector<std::string>> install_system_programs_from(const Machine& machine,
                                                              const fs::path& dir) {
  Result<std::vector<ProgramFolder>> folders = system_program_folders(machine, dir);
  for (size_t i = 0; g_program_copy_sweep && folders && i < folders->size(); ++i) {
    (void)g_program_copy_sweep((*folders)[i].folder, (*folders)[i].programs);
  }
  return copy_standins(machine, dir);
}

namespace {

Result<std::vector<std::string>> copy_standins(const Machine& machine, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return make_error(win32::kPathNotFound, fmt::format("the stand-ins folder {}", dir.string()));
  }
  Result<std::optional<db::PartVersions>> stamp = read_stamp(dir);
  if (!stamp) return stamp.error();
  Result<std::vector<FolderProgram>> programs = folder_programs(machine, dir);
  if (!programs) return programs.error();
  // Nothing is changed unless the record can follow and the programs can use the store.
  if (Status fits = db::check_programs_fit(machine, dir, *stamp); !fits) return fits.error();
  std::vector<std::string> installed;
  for (const FolderProgram& program : *programs) {
    if (up_to_date(program.source, program.target)) continue;
    // While programs change, the record names none of them, so a copy that stops half-way
    // leaves none of the programs taken for those of the stamp.
    if (installed.empty()) {
      if (Status forgotten = db::record_system_programs(machine, {}); !forgotten) {
        return forgotten.error();
      }
    }
    if (auto copied = copy_program(program.source, program.target, program.windows); !copied) {
      return copied.error();
    }
    installed.push_back(program.windows);
  }
  if (Status recorded = db::record_system_programs(machine, record_of(*stamp, *programs));
      !recorded) {
    return recorded.error();
  }
  return installed;
}

}  // namespace

Result<std::vector<ProgramFolder>> system_program_folders(const Machine& machine,
                                                          const fs::path& dir) {
  Result<std::vector<FolderProgram>> programs = folder_programs(machine, dir);
  if (!programs) return programs.error();
  std::vector<ProgramFolder> folders;
  for (const FolderProgram& program : *programs) {
    const size_t slash = program.windows.rfind('\\');
    const std::string folder = program.windows.substr(0, slash);
    auto found = std::find_if(folders.begin(), folders.end(),
                              [&](const ProgramFolder& known) { return known.folder == folder; });
    if (found == folders.end()) found = folders.insert(folders.end(), {folder, {}});
    found->programs.push_back(program.windows.substr(slash + 1));
  }
  return folders;
}

std::optional<uint32_t> program_copy_owner(std::string_view name,
                                           const std::vector<std::string>& programs) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view program = rest.substr(0, dot);
  if (std::find(programs.begin(), programs.end(), program) == programs.end()) return std::nullopt;
  const std::string_view digits = rest.substr(dot + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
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
