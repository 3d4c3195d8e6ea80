// taskkill.exe stand-in: "/PID n" (repeatable) with "/T" (the whole tree) and "/F" (forcefully)
// ends processes of the machine, as taskkill does; without /F a process is asked to close.
// A process outside the machine (its image does not lie under the machine root) is not found.
// Every call is recorded with its words. Exit codes as taskkill's: 0 all ended, 128 a process
// not found, 1 for a command line it does not take.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_record.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "standin.h"

namespace {

namespace process = platform::process;

constexpr uint32_t kKilledExitCode = 1;
constexpr uint32_t kNotFound = 128;

struct Request {
  std::vector<process::Pid> pids;
  bool tree = false;
  bool force = false;
};

bool is_switch(const std::string& word, const char* name) {
  return (word.starts_with("/") || word.starts_with("-")) &&
         platform::path::equal_names(word.substr(1), name);
}

std::optional<process::Pid> parse_pid(const std::string& word) {
  if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long value = std::stoull(word);
  if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<process::Pid>(value);
}

std::optional<Request> parse(const std::vector<std::string>& words) {
  Request request;
  for (size_t i = 0; i < words.size(); ++i) {
    if (is_switch(words[i], "T")) {
      request.tree = true;
    } else if (is_switch(words[i], "F")) {
      request.force = true;
    } else if (is_switch(words[i], "PID") && i + 1 < words.size()) {
      auto pid = parse_pid(words[++i]);
      if (!pid) return std::nullopt;
      request.pids.push_back(*pid);
    } else {
      return std::nullopt;
    }
  }
  if (request.pids.empty()) return std::nullopt;
  return request;
}

bool belongs_to_machine(process::Pid pid) {
  for (const auto& entry : process::snapshot()) {
    if (entry.pid == pid) return !entry.image_path.empty();
  }
  return false;
}

// 0 when the process was ended, else taskkill's exit code with its message printed.
uint32_t end_process(const Request& request, process::Pid pid) {
  auto handle = belongs_to_machine(pid) ? process::ProcessHandle::open(pid)
                                        : platform::Result<process::ProcessHandle>(
                                              platform::Error{87, "not a process of the machine"});
  if (!handle) {
    std::fprintf(stderr, "ERROR: The process \"%u\" not found.\r\n", pid);
    return kNotFound;
  }
  platform::Status ended = request.force ? (request.tree ? handle->terminate_tree(kKilledExitCode)
                                                         : handle->terminate(kKilledExitCode))
                                         : handle->request_close();
  if (!ended) {
    std::fprintf(stderr, "ERROR: The process with PID %u could not be terminated.\r\nReason: %s\r\n",
                 pid, ended.error().message.c_str());
    return 1;
  }
  std::printf(request.force ? "SUCCESS: The process with PID %u has been terminated.\r\n"
                            : "SUCCESS: Sent termination signal to the process with PID %u.\r\n",
              pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  (void)platform::calls::record("taskkill.exe", "kill", nlohmann::json(words),
                                standins::program_path());
  const auto request = parse(words);
  if (!request) {
    std::fprintf(stderr, "ERROR: Invalid argument/option.\r\nType \"TASKKILL /?\" for usage.\r\n");
    std::fflush(stderr);
    platform::exit_process(1);
  }
  uint32_t code = 0;
  for (process::Pid pid : request->pids) {
    if (uint32_t result = end_process(*request, pid); result != 0) code = result;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  platform::exit_process(code);
}
