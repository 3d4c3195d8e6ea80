// The close message's own signal, and whether a process takes it: /proc/<pid>/task/<tid>/status
// lists the signals a process catches (the same in every thread) and those each thread blocks.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "process/process_internal.h"

namespace platform::process {
namespace {

// SIGRTMIN is glibc's first real-time signal free for programs (its own reserved ones lie below).
constexpr int kCloseMessageSignalOffset = 4;

// The bit of `signal_number` in a mask line of a status file ("SigBlk:\t0000000000000001"), or
// false when the line is missing.
bool mask_has(std::string_view status, std::string_view field, int signal_number) {
  const size_t at = status.find(std::string(field) + ":");
  if (at == std::string_view::npos) return false;
  const size_t value = at + field.size() + 1;
  const std::string hex(status.substr(value, status.find('\n', value) - value));
  const unsigned long long mask = std::strtoull(hex.c_str(), nullptr, 16);
  const int bit = signal_number - 1;
  return bit < 64 && ((mask >> bit) & 1ULL) != 0;
}

}  // namespace

int close_message_signal() { return SIGRTMIN + kCloseMessageSignalOffset; }

bool takes_signal(Pid pid, int signal_number) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  bool any_thread = false;
  for (std::filesystem::directory_iterator task(tasks, ec), end; !ec && task != end;
       task.increment(ec)) {
    const auto status = read_proc_file((task->path() / "status").string());
    if (!status) continue;  // a thread that ended meanwhile
    if (mask_has(*status, "SigCgt", signal_number)) return true;
    if (!mask_has(*status, "SigBlk", signal_number)) return false;
    any_thread = true;
  }
  return any_thread && !ec;
}

}  // namespace platform::process
