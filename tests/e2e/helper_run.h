// corvanta_helper started as a whole program inside the test's machine, as the installer starts
// it: the tool and the fixed ids on its command line, standard output and error collected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include "platform/process.h"

namespace knt::e2e {

inline constexpr const char* kHelper =
    "C:\\Users\\User\\AppData\\Local\\Temp\\aitool\\corvanta_helper.exe";

struct HelperRun {
  uint32_t exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// Starts the helper placed at kHelper for `tool`, its output piped; a start failure fails the
// test and gives nothing.
inline std::optional<platform::process::Child> start_helper_program(std::string_view tool) {
  auto child = platform::process::start(
      {.command_line = std::string("\"") + kHelper + "\" --tool-id " + std::string(tool) +
                       " --union-id 5 --app-id 50 --version 1.0.0.36",
       .std_in = platform::process::Stdio::Null,
       .std_out = platform::process::Stdio::Pipe,
       .std_err = platform::process::Stdio::Pipe});
  if (!child) {
    ADD_FAILURE() << child.error().message;
    return std::nullopt;
  }
  return std::move(*child);
}

// Reads a started helper's output to its end and waits for it; a wait failure fails the test.
inline HelperRun collect_helper_run(platform::process::Child& child) {
  HelperRun run;
  auto ended = child.collect_output(&run.out, &run.err, kProgramLimit);
  if (!ended) {
    ADD_FAILURE() << "corvanta_helper did not end: " << ended.error().message;
    return run;
  }
  run.exit_code = *ended;
  return run;
}

// Runs the helper placed at kHelper for `tool`; a start or wait failure fails the test.
inline HelperRun run_helper_program(std::string_view tool) {
  auto child = start_helper_program(tool);
  if (!child) return {};
  return collect_helper_run(*child);
}

}  // namespace knt::e2e
