// GetModuleFileNameW(NULL): the running program as a Windows path of the machine, ending in .exe,
// so that a program can read its own file name (a setup program reads parameters from it).
#pragma once

#include <string>
#include <string_view>

namespace platform::program {

// The running program's Windows path:
//   1. the path set with set_program_path, when one is set;
//   2. else the image's own Windows path, when the image lies on a drive of the machine (a
//      program started from the machine, as Windows programs are);
//   3. else, for a program started from the host, the user's Downloads folder and the image's
//      file name ("C:\Users\User\Downloads\KNTInstaller.exe"), ".exe" added when the name has
//      no extension: where a downloaded setup program runs from.
std::string program_path();

// Names the running program for this process (tests, and a program of ours told the name it has
// on the machine). An empty path goes back to the rules above.
void set_program_path(std::string_view windows_path);

}  // namespace platform::program
