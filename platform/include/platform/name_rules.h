// The names a folder of Windows can hold: one rule for every reader that writes names it was given
// (archives, packages), so that a name the real system refuses is refused here too, even where
// the host's file system would take it.
#pragma once

#include <string_view>

namespace platform::path {

// Whether `component`, one name of a path, can name a file or folder on Windows: not empty, not
// "." or "..", not ending in a dot or a space, none of <>:"/\|?* nor a control character (0-31),
// and not a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9) in any case, with or
// without an extension ("con.txt" and "COM1.tar.gz" name the device too).
bool windows_can_hold_name(std::string_view component);

}  // namespace platform::path
