// platformctl reboot [--list]: a start of Windows for the machine: the delete and rename
// operations recorded for the next reboot are carried out (PendingFileRenameOperations) and the
// automatic services run; --list only shows what is pending and the recorded shutdown requests.
#include <cstdio>

#include "command.h"
#include "platform/pending_renames.h"
#include "platform/services.h"
#include "platform/system_info.h"

namespace platformctl {
namespace {

namespace pending = platform::pending_renames;

// An empty destination marks a delete, any other a move; the lead text lets the pending list and
// the carry-out report share one line format.
void print_operation(const char* lead, const pending::Operation& op) {
  if (op.destination.empty()) {
    std::printf("%sdelete %s\n", lead, op.source.c_str());
  } else {
    std::printf("%smove %s -> %s%s\n", lead, op.source.c_str(), op.destination.c_str(),
                op.replace_existing ? " (replacing)" : "");
  }
}

// Pending operations are printed before shutdown requests are read, so if that read fails the
// operations stay on stdout and the command still fails.
int list_pending() {
  auto operations = pending::pending();
  if (!operations) return fail(operations.error().message);
  std::printf("pending file operations: %zu\n", operations->size());
  for (const auto& op : *operations) print_operation("  ", op);
  auto shutdowns = platform::system_info::shutdown_requests();
  if (!shutdowns) return fail(shutdowns.error().message);
  std::printf("recorded shutdown requests: %zu\n", shutdowns->size());
  for (const auto& request : *shutdowns) {
    std::printf("  %s pid %u flags 0x%x reason 0x%x\n", request.time.c_str(), request.pid,
                request.flags, request.reason);
  }
  return 0;
}

// "--list" counts only as the sole argument; any other argument gives usage and exit code 2.
int run_reboot(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--list") return list_pending();
  if (!args.empty()) return fail("usage: platformctl reboot [--list]", 2);
  // Only a failure of carry_out as a whole stops the reboot before services boot; a single
  // operation's failure is reported and counted, and the loop goes on. For example, three
  // operations with one failing print two "done:" lines, one "failed:" line with its message, boot
  // the services and return 1.
  auto outcomes = pending::carry_out();
  if (!outcomes) return fail(outcomes.error().message);
  int failures = 0;
  for (const auto& outcome : *outcomes) {
    print_operation(outcome.result ? "done: " : "failed: ", outcome.operation);
    if (!outcome.result) {
      std::printf("  %s\n", outcome.result.error().message.c_str());
      ++failures;
    }
  }
  if (outcomes->empty()) std::printf("no pending file operations\n");
  // Services boot even after individual operations failed; a boot failure overrides the failure
  // count and returns through fail.
  if (auto booted = platform::services::boot(); !booted) return fail(booted.error().message);
  std::printf("automatic services started, all others stopped\n");
  return failures == 0 ? 0 : 1;
}

const bool kRegistered = register_command({
    .name = "reboot",
    .usage = "reboot [--list]",
    .summary = "carry out the operations pending for the next reboot (--list: only show them)",
    .examples = {"platformctl reboot --list",
                 "platformctl reboot"},
    .run = run_reboot,
});

}  // namespace
}  // namespace platformctl
