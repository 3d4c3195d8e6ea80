// Folder listings and existence checks for the Claude route's file-tree steps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "platform/find_files.h"

namespace lumivane_lib::ai_tools::claude {

// The folder's entries without "." and ".."; an error text when it cannot be listed.
common::Expected<std::vector<platform::find_files::Entry>, std::string> list_folder(
    std::string_view folder);
bool is_folder(std::string_view path);
bool is_file(std::string_view path);
// Something exists under the path (its metadata can be read).
bool exists(std::string_view path);

}  // namespace lumivane_lib::ai_tools::claude
