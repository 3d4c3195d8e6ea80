// The folder changes of a deployment, each a step that a kill at any instant leaves whole: the
// staging folder is put in place by one rename (swapped with an existing folder in one atomic
// exchange), a folder that goes is first renamed aside into a hidden folder, and what killed or
// failed deployments left is swept by the next deployment of the package, which holds the
// package's deployment lock so that no running deployment owns it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages/posix/folder_moves.h"
#include "platform/package_store.h"
#include "platform/result.h"

namespace platform::packages {

// Whether two install locations name one folder by the machine's name rule: each normalised
// ('/' or '\', repeated or trailing separators, "." and "..") and compared by equal_names.
bool same_location(std::string_view a, std::string_view b);

// Waits until no other deployment of the package (the identity name, in any case) runs, in any
// process of the machine; the lock lasts as long as the value.
Result<ExclusiveLock> lock_deployments_of(std::string_view name);

// A new empty folder ".<name>.<use>.<suffix>" beside `windows_path`, as a host path.
Result<std::filesystem::path> folder_beside(const std::string& windows_path, std::string_view use);

// Puts the filled `staging` folder at `target`. `exchanged`: the target existed, and `staging`
// now holds what it held.
struct Placed {
  bool exchanged = false;
};
Result<Placed> place_folder(const std::filesystem::path& staging, const std::filesystem::path& target);
// Undoes a place_folder whose registration failed: the earlier folder back at `target` (or no
// folder there) and the new copy removed. A copy that could not be put back is never removed.
void undo_place(const Placed& placed, const std::filesystem::path& staging,
                const std::string& windows_location);

// Renames the install folder aside and removes it; one that cannot be moved stays where it is,
// for the next deployment's sweep.
void retire_folder(const std::string& windows_location);
// Removes a folder that was set aside (a staging folder holding a displaced copy).
void remove_set_aside(const std::filesystem::path& host_folder);

// Removes the package's leftovers in its packages folder: staging and retired folders of earlier
// deployments, and install folders of the package that no registration names. The caller holds
// the package's deployment lock.
void sweep_leftovers(const std::string& windows_packages_folder, std::string_view name);

}  // namespace platform::packages
