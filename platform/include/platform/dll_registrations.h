// DLL self-registration requests (what regsvr32 was asked and how it ended), kept in machine.db
// so that tests and `platformctl registrations` can see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::dll_registrations {

struct Registration {
  int64_t id = 0;      // given by record
  std::string time{};    // local time of the machine clock, "YYYY-MM-DD HH:MM:SS"
  uint32_t pid = 0;    // the recording process
  std::string dll_path{};  // the Windows path as resolved by the registering program
  bool unregister = false;
  uint32_t result = 0;   // regsvr32's exit code: 0 success, 3 not loaded, 4 no entry, 5 failed
  std::string detail{};    // the message regsvr32 showed or would have shown
};

// Stores the request; `id`, `time` and `pid` are filled in here.
Status record(const Registration& registration);
// Every request, oldest first.
Result<std::vector<Registration>> list();

}  // namespace platform::dll_registrations
