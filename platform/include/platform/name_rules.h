// The names Windows cannot hold as one component of a path: a writer that takes names from
// outside (a package, an archive) refuses them before it creates anything, and the machine's
// mapping of a Windows path to its host path refuses them too (123), as Win32 does.
#pragma once

#include <string_view>

namespace platform::path {

// False for "", "." and "..", for a name ending in '.' or ' ', for a reserved device name (CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 and COM or LPT with a superscript 1, 2 or 3, in any case,
// alone or with any extension: "con.txt", "COM1.tar.gz", "lpt².log", also with spaces
// before the extension: "nul .txt"), for a name holding any of <>:"/\|?* or a control
// character (1-31, and NUL), and for bytes that are not well-formed UTF-8 (a host name such as
// "bad\xC3", which Windows could neither hold nor show); true otherwise.
bool windows_can_hold_name(std::string_view component);

// Whether windows_can_hold_name holds for every name of a normalised absolute path behind its
// drive root: "C:\a\b" asks for "a" and "b"; "C:\" holds no name and is true.
bool windows_can_hold_names(std::string_view normal_path);

}  // namespace platform::path
