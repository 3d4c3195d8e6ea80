// Where the helper finds Windows PowerShell and taskkill.
#pragma once

#include <string>

namespace lumivane_lib::ai_tools::powershell {

// %WINDIR%\System32\WindowsPowerShell\v1.0\powershell.exe when WINDIR is set and that file
// exists; otherwise "powershell.exe", found through the search path when it is started.
std::string powershell_executable();

// %SystemRoot%\System32\taskkill.exe, or %WINDIR%\System32\taskkill.exe without SystemRoot;
// "C:\Windows\System32\taskkill.exe" when neither is set or the file does not exist.
std::string taskkill_executable();

}  // namespace lumivane_lib::ai_tools::powershell
