// A fresh folder that only the current user may enter, for programs a process writes and starts
// (CreateDirectoryW with a security descriptor granting the user alone). The folder is always
// new: a name that exists already, whoever made it, is skipped, never reused.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::private_folder {

// Creates "<parent><prefix><process id>_<8 hex digits>" (the parent ends with a separator, as
// the temporary folder does) and returns its Windows path without a trailing separator. The
// suffix is random; a name that exists is skipped. Errors: 3 when the parent is missing, 206
// when the path would pass 259 characters, 183 when no free name was found, others as
// CreateDirectoryW reports them.
Result<std::string> create(std::string_view parent, std::string_view prefix);

}  // namespace platform::private_folder
