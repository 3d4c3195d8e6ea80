// Shared by the facilities that record requests in machine.db (shell requests, shutdowns, DLL
// registrations): when and by which process.
#pragma once

#include <cstdint>
#include <string>

namespace platform::records {

// The machine clock's local time as "YYYY-MM-DD HH:MM:SS".
std::string now_text();
uint32_t current_pid();

}  // namespace platform::records
