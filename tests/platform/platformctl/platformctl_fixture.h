// Tests that run platformctl as a program of a scratch machine (C:\Tools\platformctl.exe, linked
// to the build) and look at its output and exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scratch_machine.h"

namespace knt::test {

// What one run of platformctl gave.
struct Output {
  uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

class Platformctl : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path target = machine_.host("C:\\Tools\\platformctl.exe");
    std::filesystem::create_directories(target.parent_path());
    std::error_code ec;
    std::filesystem::create_hard_link(KNT_PLATFORMCTL, target, ec);
    if (ec) std::filesystem::copy_file(KNT_PLATFORMCTL, target);
  }

  // Runs "platformctl <arguments>" and waits (at most two minutes) for its end.
  Output run(const std::string& arguments) { return run_from("C:\\Tools\\platformctl.exe", arguments); }

  // The same with platformctl as the machine's program `application` (a copy placed there).
  Output run_from(const std::string& application, const std::string& arguments) {
    Output output;
    auto child = platform::process::start({.application = application,
                                           .command_line = "platformctl " + arguments,
                                           .std_in = platform::process::Stdio::Null,
                                           .std_out = platform::process::Stdio::Pipe,
                                           .std_err = platform::process::Stdio::Pipe});
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return output;
    }
    auto code = child->collect_output(&output.out, &output.err, std::chrono::minutes(2));
    if (!code) ADD_FAILURE() << "platformctl did not end: " << code.error().message;
    output.exit_code = code.value_or(255);
    return output;
  }

  // Whether the standard output holds `text`.
  bool shows(const Output& output, const std::string& text) {
    return output.out.find(text) != std::string::npos;
  }

  ScratchMachine machine_;
};

}  // namespace knt::test
