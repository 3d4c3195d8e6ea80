#include "end_signals.h"

#include <signal.h>

#include <atomic>

#include "platform/process.h"

namespace uikit::detail {
namespace {

// Lock-free, so the handler may touch them.
std::atomic<int> g_ends{0};
std::atomic<int> g_message_closes{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Read once before any handler is installed: close_message_signal() is not async-signal-safe.
int g_close_message_signal = 0;

extern "C" void count_end_signal(int signal_number, siginfo_t*, void*) {
  (signal_number == g_close_message_signal ? g_message_closes : g_ends)
      .fetch_add(1, std::memory_order_relaxed);
}

void install_counting(int signal_number) {
  struct sigaction counting {};
  counting.sa_sigaction = count_end_signal;
  // Another thread's read or wait goes on as before; the loop sees the count at its next turn.
  counting.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigemptyset(&counting.sa_mask);
  (void)::sigaction(signal_number, &counting, nullptr);
}

void install_if_default(int signal_number) {
  struct sigaction now {};
  if (::sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
  install_counting(signal_number);
}

}  // namespace

void install_end_signal_handlers() {
  g_close_message_signal = platform::process::close_message_signal();
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) install_if_default(signal_number);
  // The close messages' channel is the kit's own, whatever the program inherited for it.
  install_counting(g_close_message_signal);
}

EndSignals take_end_signals() {
  return {g_ends.exchange(0, std::memory_order_relaxed),
          g_message_closes.exchange(0, std::memory_order_relaxed)};
}

bool end_signal_pending() { return g_ends.load(std::memory_order_relaxed) > 0; }

}  // namespace uikit::detail
