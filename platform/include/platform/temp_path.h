// GetTempPathW: the current user's temporary folder as a Windows path ending in '\'.
#pragma once

#include <string>

namespace platform {

// The first of the variables TMP, TEMP and USERPROFILE that is set and not empty, else the
// Windows folder (SystemRoot, else C:\Windows); always with one trailing backslash.
std::string temp_path();

}  // namespace platform
