#include "standin.h"

#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace standins {

namespace {

// machine.json as it is now, not as the process first read it.
nlohmann::json machine_document() {
  // Reopens the machine at its root so that edits made after the process started are seen; no
  // current machine or a failed open yields an empty object, which settings turns into empty
  // settings.
  auto machine = platform::Machine::current();
  if (!machine) return nlohmann::json::object();
  auto fresh = platform::Machine::open_or_create((*machine)->root());
  if (!fresh) return nlohmann::json::object();
  return fresh->raw();
}

// Null both for a non-object and for a missing key, so chained lookups over malformed JSON never
// throw.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

sigset_t close_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, platform::process::close_message_signal());
  return set;
}

}  // namespace

// With "corvanta": {"exit_code": 0, "run_ms": 0, "modes": {"start": {"run_ms": -1}}} and mode
// "start", the result is {"exit_code": 0, "run_ms": -1}. "modes" is erased so it never appears in
// the result, and update replaces top-level keys only.
nlohmann::json settings(std::string_view standin, std::string_view mode) {
  const nlohmann::json document = machine_document();
  const nlohmann::json* all = member(document, "standins");
  const nlohmann::json* own = all ? member(*all, standin) : nullptr;
  nlohmann::json merged = nlohmann::json::object();
  if (!own || !own->is_object()) return merged;
  merged = *own;
  merged.erase("modes");
  const nlohmann::json* modes = member(*own, "modes");
  const nlohmann::json* overrides = (modes && !mode.empty()) ? member(*modes, mode) : nullptr;
  if (overrides && overrides->is_object()) merged.update(*overrides);
  return merged;
}

int64_t integer(const nlohmann::json& settings, std::string_view key, int64_t fallback) {
  const nlohmann::json* value = member(settings, key);
  if (!value) return fallback;
  // Unsigned values are checked first; both branches end as int64_t.
  if (value->is_number_unsigned()) return static_cast<int64_t>(value->get<uint64_t>());
  if (value->is_number_integer()) return value->get<int64_t>();
  return fallback;
}

// The cast keeps the low 32 bits: -2147024809 gives 0x80070057.
uint32_t exit_code(const nlohmann::json& settings, uint32_t fallback) {
  return static_cast<uint32_t>(integer(settings, "exit_code", fallback));
}

void take_close_requests() {
  const sigset_t set = close_signals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Zero returns at once without touching signals; a negative value waits for a close signal,
// retrying after EINTR.
bool stay_running(int64_t ms) {
  if (ms == 0) return false;
  const sigset_t set = close_signals();
  if (ms < 0) {
    while (::sigwaitinfo(&set, nullptr) < 0 && errno == EINTR) {
    }
    return true;
  }
  // 1500 ms gives {1 s, 500000000 ns}.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // An absolute monotonic deadline lets a wait cut short by EINTR resume with only the time that
  // is left rather than the whole span again.
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += left.tv_sec;
  deadline.tv_nsec += left.tv_nsec;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  while (true) {
    if (::sigtimedwait(&set, nullptr, &left) >= 0) return true;
    if (errno != EINTR) return false;  // EAGAIN: the time ran out
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The remaining time in nanoseconds; zero or less means the deadline has passed.
    int64_t rest = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (rest <= 0) return false;
    left = {static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
  }
}

// Looks up its own pid's image; an empty string when that lookup fails.
std::string program_path() {
  auto path = platform::process::image_path(static_cast<platform::process::Pid>(::getpid()));
  return path ? *path : std::string();
}

std::string module_path(const void* address) {
  Dl_info info{};
  // dladdr names the file that holds the address; it is made canonical before mapping, and any
  // failure gives "".
  if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const auto host = std::filesystem::weakly_canonical(info.dli_fname, ec);
  if (ec) return {};
  auto windows = platform::to_windows(host);
  return windows ? *windows : std::string();
}

}  // namespace standins
