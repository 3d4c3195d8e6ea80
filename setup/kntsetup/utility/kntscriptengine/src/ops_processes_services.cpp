// Services, token privileges and shutting Windows down.
#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "kntbase/kntprocesstoolhelp.h"
#include "kntscriptengine/operation_limits.h"
#include "operation_arguments.h"
#include "ops_processes.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/system_info.h"

namespace kntsetup::script::process_ops {
namespace {

namespace services = platform::services;
using services::State;
using std::chrono::milliseconds;

// A zero wait hint would make the polling spin; it sleeps at least this long.
constexpr milliseconds kShortestPoll{10};

bool unknown_error() {
  debug_trace(fmt::format("Unknow Error in fun:{}\r\n", "Lua_SCM"));
  return false;
}

// OpenService with start, stop and query access: a standard user's token may query a service but
// not start or stop it.
platform::Status open_service(const std::string& name) {
  auto found = services::find(name);
  if (!found) return found.error();
  auto machine = platform::Machine::current();
  if (!machine) return machine.error();
  if (!(*machine)->settings().elevated) {
    return platform::make_error(platform::win32::kAccessDenied, "OpenService " + name);
  }
  return {};
}

// Queries the status until it shows `target`, sleeping each status's wait hint between queries
// on the platform clock, within the operation's bound. A service that ends stopped while it was
// to start has failed to start and will not get there.
bool poll_until(const std::string& name, State target) {
  auto& clock = platform::clock();
  const auto deadline = clock.steady_now() + operation_wait_limits().service_wait;
  while (true) {
    auto status = services::query_status(name);
    if (!status) return unknown_error();
    if (status->state == target) return true;
    if (target == State::Running && status->state == State::Stopped) {
      KNT_OPERATION_FAILURE(fmt::format("Lua_SCM: {} stopped while starting", name),
                            status->exit_code);
      return unknown_error();
    }
    if (clock.steady_now() >= deadline) {
      KNT_OPERATION_FAILURE(
          fmt::format("Lua_SCM: {} still {} after {} ms; no longer waiting", name,
                      services::state_name(status->state),
                      operation_wait_limits().service_wait.count()),
          platform::win32::kServiceRequestTimeout);
      return unknown_error();
    }
    clock.sleep_for(std::max(milliseconds(status->wait_hint_ms), kShortestPoll));
  }
}

bool start_service(const std::string& name, State state) {
  if (state == State::Stopped) {
    if (auto started = services::start(name); !started) {
      KNT_OPERATION_FAILURE("StartService failed!", started.code());
      return false;
    }
  }
  return poll_until(name, State::Running);
}

bool stop_service(const std::string& name, State state) {
  if (state == State::Running) {
    if (auto stopped = services::stop(name); !stopped) {
      KNT_OPERATION_FAILURE("StopService failed!", stopped.code());
      return false;
    }
  }
  return poll_until(name, State::Stopped);
}

bool service_control(const std::string& name, const std::string& action) {
  if (auto opened = open_service(name); !opened) {
    if (opened.code() == platform::win32::kServiceDoesNotExist) return true;
    KNT_OPERATION_FAILURE("OpenService failed!", opened.code());
    return false;
  }
  auto status = services::query_status(name);
  if (!status) {
    KNT_OPERATION_FAILURE("QueryServiceStatus failed!", status.code());
    return false;
  }
  if (platform::path::equal_names(action, "start")) return start_service(name, status->state);
  if (platform::path::equal_names(action, "stop")) return stop_service(name, status->state);
  return unknown_error();
}

}  // namespace

// Lua_SCM(serviceName, action): "start" or "stop" (without case), waiting until the service has
// got there. A service that does not exist counts as done.
int Lua_SCM(lua_State* L) {
  const std::string name = text_argument(L, 1);
  const std::string action = text_argument(L, 2);
  return push_boolean(L, service_control(name, action));
}

// Lua_EnablePrivilege(privilegeName, enable): the last two values given.
int Lua_EnablePrivilege(lua_State* L) {
  const std::string name = text_argument(L, -2);
  const bool enable = flag_argument(L, -1);
  return push_boolean(L, EnablePrivilege(name, enable));
}

// Lua_ExitWindows(flags, reason): recorded by the machine, never carried out.
int Lua_ExitWindows(lua_State* L) {
  const auto flags = static_cast<uint32_t>(integer_argument(L, 1));
  const auto reason = static_cast<uint32_t>(integer_argument(L, 2));
  (void)EnablePrivilege("SeShutdownPrivilege", true);
  auto done = platform::system_info::exit_windows(flags, reason);
  if (!done) KNT_OPERATION_FAILURE("Lua_ExitWindows: ExitWindowsEx failed", done.code());
  return push_boolean(L, done.ok());
}

}  // namespace kntsetup::script::process_ops
