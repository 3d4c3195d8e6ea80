// The prepared copy of the portable Codex: the package's application folder, the manifest and
// the route marker, and the checks of such a folder.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"

namespace lumivane_lib::ai_tools::codex::portable {

using Outcome = common::Expected<void, std::string>;

// Copies a folder tree; a symbolic link anywhere in it fails with "payload contains an
// unsupported filesystem entry: {}".
Outcome copy_payload(std::string_view source, std::string_view destination);

// "AppxManifest.xml" with the manifest text exactly as read from the package.
Outcome write_manifest(std::string_view payload, std::string_view manifest_text);
// ".corvanta-portable" holding the package's identity version (UTF-8, nothing else).
Outcome write_route_marker(std::string_view payload, std::string_view version);

// The folder holds "AppxManifest.xml" and a non-empty file named entry_name.
Outcome validate_payload(std::string_view folder, std::string_view entry_name);

// Whether the folder holds a portable Codex as the route leaves it: the route marker,
// AppxManifest.xml and the non-empty executable that manifest names.
bool is_whole_install(std::string_view folder);
// The same, and its route marker names `version`.
bool is_whole_install_of(std::string_view folder, std::string_view version);

// Whether listing the folder yields no entry (a folder that cannot be listed is not empty).
bool is_directory_empty(std::string_view folder);

}  // namespace lumivane_lib::ai_tools::codex::portable
