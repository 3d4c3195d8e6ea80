#include "install_folder.h"

#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "packages/posix/package_zip.h"
#include "platform/deployment_faults.h"
#include "platform/machine.h"
#include "platform/packages.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/private_folder.h"

namespace platform::packages {
namespace {

namespace fs = std::filesystem;
using deployment_faults::Step;

// The errno of the step: the fault hook's choice, else the move's own.
int moved(Step step, const fs::path& path, const std::function<int()>& move) {
  if (const int fault = deployment_faults::check(step, path.string())) return fault;
  return move();
}

void give_folder_its_modes(const fs::path& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
}

// Whether the entry of the packages folder was left by a deployment of the package named
// `folded` (lower case): ".<full name>.staging.<pid>_<8 hex>" or ".<full name>.old.<pid>_<8 hex>",
// as folder_beside names them.
bool set_aside_of(std::string_view entry, std::string_view folded) {
  const std::string lower = path::ascii_lower(entry);
  if (!lower.starts_with(fmt::format(".{}_", folded))) return false;
  const size_t underscore = lower.rfind('_');
  const size_t dot = lower.rfind('.');
  if (dot == std::string::npos || underscore < dot) return false;
  const std::string_view pid = std::string_view(lower).substr(dot + 1, underscore - dot - 1);
  const std::string_view random = std::string_view(lower).substr(underscore + 1);
  constexpr size_t kRandomDigits = 8;
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos ||
      random.size() != kRandomDigits ||
      random.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return false;
  }
  const std::string_view named = std::string_view(lower).substr(0, dot + 1);
  return named.ends_with(".staging.") || named.ends_with(".old.");
}

bool registered_at(const std::vector<package_store::Registration>& registered,
                   const std::string& windows_folder) {
  for (const auto& r : registered) {
    if (same_location(r.install_location, windows_folder)) return true;
  }
  return false;
}

}  // namespace

bool same_location(std::string_view a, std::string_view b) {
  auto normal_a = path::normalize(a);
  auto normal_b = path::normalize(b);
  if (!normal_a || !normal_b) return path::equal_names(a, b);
  return path::equal_names(*normal_a, *normal_b);
}

Result<ExclusiveLock> lock_deployments_of(std::string_view name) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  // Identity names are ASCII letters, digits, '.' and '-' (checked with the manifest).
  return ExclusiveLock::acquire((*machine)->root() / "locks" / "packages" /
                             (path::ascii_lower(name) + ".lock"));
}

Result<fs::path> folder_beside(const std::string& windows_path, std::string_view use) {
  auto made = private_folder::create(path::parent(windows_path) + "\\",
                                     fmt::format(".{}.{}.", path::file_name(windows_path), use));
  if (!made) return package_error(kInstallFailed, made.error().message);
  auto host = to_host(*made);
  if (!host) return package_error(kInstallFailed, host.error().message);
  return *host;
}

Result<Placed> place_folder(const fs::path& staging, const fs::path& target) {
  give_folder_its_modes(staging);
  std::error_code ec;
  if (!fs::exists(target, ec)) {
    // Nothing to swap with; a folder that appeared meanwhile is never replaced.
    if (moved(Step::PlaceNew, target, [&] { return rename_without_replacing(staging, target); }) != 0) {
      return package_error(kInstallFailed, "move the package into its install location");
    }
    return Placed{};
  }
  if (moved(Step::ExchangeInstalled, target, [&] { return exchange_folders(staging, target); }) != 0) {
    return package_error(kInstallFailed, "move the package into its install location");
  }
  return Placed{.exchanged = true};
}

void undo_place(const Placed& placed, const fs::path& staging, const std::string& location) {
  if (!placed.exchanged) return retire_folder(location);
  auto target = to_host(location);
  if (!target) return;
  // Back again, the staging folder holds the new copy; otherwise it holds the earlier one, which
  // stays for the next deployment's sweep while the new copy of the same version stays in place.
  if (moved(Step::ExchangeBack, *target, [&] { return exchange_folders(staging, *target); }) == 0) {
    remove_set_aside(staging);
  }
}

void retire_folder(const std::string& windows_location) {
  auto host = to_host(windows_location);
  std::error_code ec;
  if (windows_location.empty() || !host || !fs::exists(*host, ec)) return;
  auto aside = folder_beside(windows_location, "old");
  if (!aside) return;
  if (moved(Step::RetireFolder, *host,
            [&] { return rename_without_replacing(*host, *aside / "old"); }) != 0) {
    fs::remove(*aside, ec);
    return;
  }
  remove_set_aside(*aside);
}

void remove_set_aside(const fs::path& host_folder) {
  if (deployment_faults::check(Step::RemoveRetired, host_folder.string()) != 0) return;
  std::error_code ec;
  fs::remove_all(host_folder, ec);
}

void sweep_leftovers(const std::string& windows_packages_folder, std::string_view name) {
  auto host = to_host(windows_packages_folder);
  if (!host) return;
  auto registered = package_store::registrations();
  const std::string folded = path::ascii_lower(name);
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(*host, ec)) {
    // Deployments make folders only: a file or a link of such a name is nobody's leftover.
    std::error_code kind;
    if (entry.symlink_status(kind).type() != fs::file_type::directory) continue;
    const std::string entry_name = entry.path().filename().string();
    const bool install_folder = path::ascii_lower(entry_name).starts_with(folded + "_");
    // Without the store's answer no install folder counts as unregistered.
    if (set_aside_of(entry_name, folded) ||
        (install_folder && registered &&
         !registered_at(*registered, path::join(windows_packages_folder, entry_name)))) {
      leftovers.push_back(entry.path());
    }
  }
  for (const fs::path& leftover : leftovers) fs::remove_all(leftover, ec);
}

}  // namespace platform::packages
