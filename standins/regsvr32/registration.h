// What regsvr32 does: parse its switches, load each DLL, call its registration entry, tell the
// user (unless silent) and record the request in the machine (platform/dll_registrations.h).
#pragma once

#include <string>
#include <vector>

namespace regsvr32 {

// regsvr32's exit codes.
inline constexpr int kSuccess = 0;
inline constexpr int kFailArgs = 1;
inline constexpr int kFailLoad = 3;
inline constexpr int kFailEntry = 4;
inline constexpr int kFailRegistration = 5;

// Runs with regsvr32's argument words (without the program's own name); returns the exit code.
int run(const std::vector<std::string>& words);

}  // namespace regsvr32
