// The record of what the machine's stand-ins were asked: every call a stand-in program or library
// receives (its name, the function or mode, the arguments) is one row of the table standin_calls
// in machine.db, in the order the calls arrived. Tests and `platformctl calls` read it back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::calls {

struct Call {
  int64_t id = 0;        // ascending in arrival order
  std::string standin;   // "pqstat.dll", "Corvanta.exe", ...
  std::string module;    // Windows path of the program or library that took the call; may be ""
  uint32_t pid = 0;      // the process the call ran in
  std::string function;  // an export name, or a program's mode ("start", "uninstall", ...)
  nlohmann::json arguments = nlohmann::json::array();  // numbers, texts, null for a null pointer
};

// Appends one call of the current machine. Texts that are not valid UTF-8 are kept with the
// invalid bytes replaced (U+FFFD), so a stand-in never fails on what it was handed.
Status record(std::string_view standin, std::string_view function, const nlohmann::json& arguments,
              std::string_view module = {});

struct Filter {
  std::optional<std::string> standin{};   // matched without case
  std::optional<std::string> function{};  // matched exactly
};

// The recorded calls that match, oldest first.
Result<std::vector<Call>> list(const Filter& filter = {});

// Forgets every recorded call (tests and platformctl).
Status clear();

// "stat_unionid(29500)", "start(\"install_codex\")": the function and its arguments as JSON.
std::string format(const Call& call);

}  // namespace platform::calls
