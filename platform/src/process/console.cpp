/*
 * Ignores SIGPIPE, so writes to closed output fail instead of ending the process.
 */
#include "platform/console.h"

#include <csignal>

namespace platform::console {

void keep_running_on_closed_output() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform::console
