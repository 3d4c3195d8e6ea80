// Starting the product's main program as the user of the desktop session and waiting for it
// within a limit: RunAsDesktopUser (kntbase) with a bounded wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace kntsetup::installer {

inline constexpr uint32_t kStillActive = 259;

struct DesktopRunResult {
  bool started = false;
  bool ended = false;                 // it ended within the limit
  uint32_t exit_code = kStillActive;  // 259 until the program ended
  // What RunAsDesktopUser answers for a waited-for start: it ran and ended with code 0.
  bool succeeded() const { return started && ended && exit_code == 0; }
};

// Starts "\"<program>\" <parameters>" as the desktop user in the program's folder and waits at
// most `limit` for it. A program still running then is left running; nothing is started when no
// desktop shell runs.
DesktopRunResult RunAsDesktopUserWithin(std::string_view program, std::string_view parameters,
                                        std::chrono::milliseconds limit);

}  // namespace kntsetup::installer
