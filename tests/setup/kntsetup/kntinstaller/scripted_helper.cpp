// A stand-in for corvanta_helper in the runner's tests: it records how it was started, writes
// the standard output and standard error its test planned, optionally keeps running, and exits
// with the planned 32-bit code. The plan is the machine's C:\ProgramData\ScriptedHelper\plan.json:
//   {"stdout": "S\t2\t50\n...", "stderr": "...", "exit_code": 7, "run_ms": 0}
// "run_ms" -1 runs until the process is ended. Without a plan it exits with 0 at once.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/call_record.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_path.h"

namespace {

nlohmann::json read_plan() {
  auto host = platform::to_host("C:\\ProgramData\\ScriptedHelper\\plan.json");
  if (!host) return nlohmann::json::object();
  std::ifstream in(*host);
  if (!in) return nlohmann::json::object();
  return nlohmann::json::parse(in, nullptr, false);
}

void write_all(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  (void)platform::calls::record("corvanta_helper.exe", "start", words,
                                platform::program::program_path());
  const nlohmann::json plan = read_plan();
  if (!plan.is_object()) platform::exit_process(0);
  write_all(stdout, plan.value("stdout", std::string()));
  write_all(stderr, plan.value("stderr", std::string()));
  const int64_t run_ms = plan.value("run_ms", int64_t{0});
  if (run_ms < 0) {
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
  platform::exit_process(static_cast<uint32_t>(plan.value("exit_code", int64_t{0})));
}
