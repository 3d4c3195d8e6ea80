// Fixtures of the script operation tests: the script engine on a scratch machine (script_test.h)
// with the child program of the process tests copied in, and the texts the machine keeps of what
// happened (debugger output, message boxes).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_id.h"
#include "script_test.h"

namespace kntsetup::test {

class OperationTest : public ScriptTest {
 protected:
  // The child program under a name of this test alone (test programs run side by side and look
  // processes up by name), longer than 15 characters.
  void SetUp() override {
    static int counter = 0;
    child_name_ = "Corvanta-Ops-Child-" + std::to_string(platform::current_process_id()) + "-" +
                  std::to_string(++counter) + ".exe";
    child_path_ = "C:\\Tools\\" + child_name_;
    const auto host = machine_.host(child_path_);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::copy_file(KNT_TEST_CHILD, host);
  }

  // Ends the copies of the child that still run.
  void TearDown() override {
    for (auto pid : platform::process::find_by_name(child_name_)) {
      if (auto handle = platform::process::ProcessHandle::open(pid)) (void)handle->terminate(0);
    }
  }

  // Starts the child with `arguments` after its own quoted path (its output goes nowhere unless
  // `pipe_output`).
  platform::process::Child start_child(const std::string& arguments, bool pipe_output = false) {
    auto child = platform::process::start(
        {.command_line = "\"" + child_path_ + "\" " + arguments,
         .std_out = pipe_output ? platform::process::Stdio::Pipe : platform::process::Stdio::Null});
    if (!child) throw std::runtime_error("starting the child: " + child.error().message);
    return std::move(*child);
  }

  // One line of a child's standard output (without its newline).
  static std::string read_line(platform::process::Child& child) {
    std::string line;
    char c = 0;
    while (true) {
      auto got = child.read_stdout({&c, 1});
      if (!got || *got == 0 || c == '\n') return line;
      line.push_back(c);
    }
  }

  // A file of the machine root (debug.log, dialogs.log), "" when it does not exist.
  std::string machine_file(const std::string& name) const {
    std::ifstream in(machine_.root() / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Writes a Windows file of the machine, its folders made.
  void write_file(const std::string& windows_path, const std::string& bytes) {
    const auto host = machine_.host(windows_path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }

  std::string child_name_;
  std::string child_path_;
};

// A Lua string literal of `text` (backslashes and quotes escaped), for building chunks.
inline std::string lua_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace kntsetup::test
