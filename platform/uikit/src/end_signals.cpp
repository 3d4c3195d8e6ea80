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

bool from_close_message(int signal_number, const siginfo_t* info) {
  return signal_number == SIGTERM && info && info->si_code == SI_QUEUE &&
         info->si_value.sival_int == platform::process::kCloseMessageSignalValue;
}

extern "C" void count_end_signal(int signal_number, siginfo_t* info, void*) {
  (from_close_message(signal_number, info) ? g_message_closes : g_ends)
      .fetch_add(1, std::memory_order_relaxed);
}

void install_if_default(int signal_number) {
  struct sigaction now {};
  if (::sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
  struct sigaction counting {};
  counting.sa_sigaction = count_end_signal;
  // Another thread's read or wait goes on as before; the loop sees the count at its next turn.
  counting.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigemptyset(&counting.sa_mask);
  (void)::sigaction(signal_number, &counting, nullptr);
}

}  // namespace

void install_end_signal_handlers() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) install_if_default(signal_number);
}

EndSignals take_end_signals() {
  return {g_ends.exchange(0, std::memory_order_relaxed),
          g_message_closes.exchange(0, std::memory_order_relaxed)};
}

bool end_signal_pending() { return g_ends.load(std::memory_order_relaxed) > 0; }

}  // namespace uikit::detail
