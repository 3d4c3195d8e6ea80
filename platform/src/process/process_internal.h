// Pieces shared by the process facility's files: /proc readers, the exit-code records and the
// reaping of children whose objects were dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform::process {

// The variable through which a parent hands its Windows command line to a child of ours.
inline constexpr const char* kCommandLineVariable = "PLATFORM_COMMAND_LINE";

struct ProcStat {
  char state = '?';  // R, S, D, Z (ended, not yet reaped), T, ...
  Pid parent_pid = 0;
  Pid process_group = 0;
  uint64_t start_time = 0;  // clock ticks after boot: with the id, names one process for good
};

// Every process of the host, as snapshot() lists them before it keeps only the machine's own:
// for following a tree of descendants, whose members a program may have started elsewhere.
std::vector<ProcessEntry> host_snapshot();

// The whole content of a /proc file, or nullopt when it cannot be read: a process that ends while
// its file is read fails the read with ESRCH, which must not surface as an exception.
std::optional<std::string> read_proc_file(const std::string& path);

// Returns once a process just spawned has finished setting itself up: posix_spawn returns while
// the child is still inside execve, before its new environment can be read, and a snapshot taken
// then would not count it as the machine's (CreateProcessW returns a process that every snapshot
// lists). Bounded at 200 ms; a child that ends meanwhile ends the wait.
void wait_until_set_up(Pid pid);

// /proc/<pid>/stat, or nullopt when there is no such process.
std::optional<ProcStat> read_stat(Pid pid);
// When the process `pid` started, while it runs and is this process or one of the machine's, or
// one whose machine cannot be told (started with a relative root that no longer names the
// machine from its current folder); nothing otherwise. With the id it names one process for
// good: an id used again later belongs to a process that started later. Precise to about a
// second.
std::optional<std::chrono::system_clock::time_point> started_at(Pid pid);
// The target of /proc/<pid>/exe without a " (deleted)" suffix (errno-mapped Error).
Result<std::filesystem::path> read_exe(Pid pid);

// Exit-code records: <root>/exit_codes/<pid>-<start time>, holding the decimal code.
Status write_exit_record(Pid pid, uint64_t start_time, uint32_t code);
// Reads and removes the record.
std::optional<uint32_t> take_exit_record(Pid pid, uint64_t start_time);
void drop_exit_record(Pid pid, uint64_t start_time);

// The Windows exit code of a wait status: the record when it matches the status, else the
// status mapped (crashes to their NTSTATUS codes).
uint32_t exit_code_from_status(int status, std::optional<uint32_t> record);

// Children whose Child object was dropped before the wait: reaped by later calls of the facility.
void adopt_unwaited(Pid pid, int pidfd, uint64_t start_time);
void reap_unwaited();

// Whether the process `pid` takes `signal_number` rather than dying of it: it catches it, or
// every thread of it blocks it (to wait for it). False when that cannot be read.
bool takes_signal(Pid pid, int signal_number);

int pidfd_open_for(Pid pid);  // -1 with errno set
// Waits until the pidfd reports the end; false when the time ran out. Negative: forever.
bool wait_pidfd(int pidfd, std::chrono::milliseconds timeout);

}  // namespace platform::process
