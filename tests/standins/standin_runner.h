// Shared by the stand-in tests: puts the built stand-ins into a scratch machine and runs one of
// them as the machine's programs run it, with a Windows command line, collecting its output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/system_programs.h"
#include "support/scratch_machine.h"

namespace knt::test {

// The folder the stand-ins are built into; each stand-in test program defines it.
#ifndef KNT_STANDINS_BUILD_DIR
#error "KNT_STANDINS_BUILD_DIR names the built stand-ins"
#endif

inline void install_standins(ScratchMachine& machine) {
  machine.set("standins_dir", KNT_STANDINS_BUILD_DIR);
  auto installed = platform::install_system_programs(machine.machine());
  ASSERT_TRUE(installed.ok()) << installed.error().message;
}

struct StandinRun {
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Starts `program` (a Windows path) with the whole Windows command line, never through a shell.
// `environment` adds variables for the stand-in alone.
inline StandinRun run_standin(
    const std::string& program, const std::string& command_line,
    std::vector<std::pair<std::string, std::string>> environment = {}) {
  StandinRun run;
  auto child = platform::process::start({.application = program,
                                         .command_line = command_line,
                                         .std_in = platform::process::Stdio::Null,
                                         .std_out = platform::process::Stdio::Pipe,
                                         .std_err = platform::process::Stdio::Pipe,
                                         .environment = std::move(environment)});
  if (!child) {
    ADD_FAILURE() << "starting " << program << ": " << child.error().message;
    return run;
  }
  // A generous bound so that a stand-in that hangs fails the test instead of the whole run.
  auto code = child->collect_output(&run.out, &run.err, std::chrono::minutes(2));
  if (!code) {
    ADD_FAILURE() << program << " did not end: " << code.error().message;
    return run;
  }
  run.exit_code = *code;
  return run;
}

}  // namespace knt::test
