// Entry names of an archive as components of a path below the destination folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kntsetup::detail {

// The folder names and the final name of an entry ("a/b/c.txt" -> a, b, c.txt); '/' and '\'
// both separate. nullopt for a name that would leave the destination: absolute, with a drive
// letter or any ':' (also an alternate data stream), with a ".." component, with a name Windows
// cannot hold (platform/name_rules.h), or with no name at all.
std::optional<std::vector<std::string>> entry_components(std::string_view name);

// Whether the name is "." or "./" (or ".\"): the archive's own root, which an archive made with
// `bsdtar -C dir .` holds as a folder; it is the destination folder itself.
bool names_root(std::string_view name);

}  // namespace kntsetup::detail
