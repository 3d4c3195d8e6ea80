// Tests that start real child programs: a scratch machine with the child program (built from
// tests/platform/process_test_child.cpp, its path in KNT_TEST_CHILD) copied in under a name
// longer than 15 characters and unique to the test, since a lookup by image name sees the
// processes of every test running at the same time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scratch_machine.h"

namespace knt::test {

class ChildProcessTest : public ::testing::Test {
 protected:
  ChildProcessTest()
      : child_name_("Corvanta-Test-Child-" + unique_suffix() + ".exe"),
        child_path_("C:\\Tools\\" + child_name_) {}

  void SetUp() override {
    const auto host = machine_.host(child_path_);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(KNT_TEST_CHILD, host);
  }

  // Starts the child with `arguments` after its own quoted path.
  platform::process::Child start_child(const std::string& arguments,
                                       platform::process::LaunchOptions options = {}) {
    options.command_line = "\"" + child_path_ + "\" " + arguments;
    auto child = platform::process::start(options);
    if (!child) throw std::runtime_error("starting the child: " + child.error().message);
    return std::move(*child);
  }

  // One line of the child's standard output (without its newline).
  static std::string read_line(platform::process::Child& child) {
    std::string line;
    char c = 0;
    while (true) {
      auto got = child.read_stdout({&c, 1});
      if (!got || *got == 0 || c == '\n') return line;
      line.push_back(c);
    }
  }

  // Starts one child per entry of `arguments` (each waits for a line on its standard input),
  // lets them all go at once, and checks that each prints "done" and ends with code 0.
  void run_together(const std::vector<std::string>& arguments) {
    const platform::process::LaunchOptions piped{.std_in = platform::process::Stdio::Pipe,
                                                 .std_out = platform::process::Stdio::Pipe};
    std::vector<platform::process::Child> children;
    for (const std::string& argument : arguments) children.push_back(start_child(argument, piped));
    for (platform::process::Child& child : children) {
      ASSERT_TRUE(child.write_stdin("go\n").ok());
      child.close_stdin();
    }
    for (platform::process::Child& child : children) {
      std::string out;
      std::string err;
      auto code = child.collect_output(&out, &err, std::chrono::milliseconds(240000));
      ASSERT_TRUE(code) << code.error().message;
      EXPECT_EQ(*code, 0u) << out << err;
      EXPECT_EQ(out, "done\n") << err;
    }
  }

  // The digits of the scratch machine's folder name, which no other test shares.
  std::string unique_suffix() const {
    std::string digits;
    for (char c : machine_.root().filename().string()) {
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
  }

  ScratchMachine machine_;
  const std::string child_name_;  // "Corvanta-Test-Child-<digits>.exe"
  const std::string child_path_;  // "C:\Tools\<child_name_>"
};

}  // namespace knt::test
