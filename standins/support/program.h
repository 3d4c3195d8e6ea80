// The life of a product program stand-in (Corvanta.exe, Corvanta-host.exe, Uninstall.exe): record
// how it was started, optionally show its main window in the machine's window table, run for as
// long as machine.json says, and exit with the configured code.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standins {

struct ProgramRun {
  std::string file_name;     // "Corvanta.exe": the name its calls are recorded under
  std::string settings_key;  // "corvanta": its object under machine.json "standins"
  std::string mode;          // what it was asked to do: "start", "uninstall", ...
  nlohmann::json arguments = nlohmann::json::array();  // its command-line words
  std::string window_class{};                          // registered while it runs; "" for none
  std::string window_title{};
};

// Keys read (per mode under "modes"): "exit_code" (default 0) and "run_ms" (default 0: exit at
// once; a negative value runs until a close request, e.g. WM_CLOSE to its window).
[[noreturn]] void run_program(const ProgramRun& run);

}  // namespace standins
