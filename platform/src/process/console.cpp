#include "platform/console.h"

#include <atomic>
#include <csignal>

namespace platform::console {

namespace {

std::atomic<ProgramKind> g_program_kind{ProgramKind::Console};

}  // namespace

void keep_running_on_closed_output() { std::signal(SIGPIPE, SIG_IGN); }

void set_program_kind(ProgramKind kind) { g_program_kind.store(kind); }

ProgramKind program_kind() { return g_program_kind.load(); }

}  // namespace platform::console
