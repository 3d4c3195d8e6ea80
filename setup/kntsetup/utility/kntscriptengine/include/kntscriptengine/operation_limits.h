// Upper bounds of the script operations' waits. Windows lets `Lua_Exec` with wait and `Lua_SCM`
// wait without a limit; a program that never ends or a service that never reaches its state would
// then hold the install forever. With these bounds the operation stops waiting and reports
// failure. Tests shorten them.
#pragma once

#include <chrono>

namespace kntsetup::script {

struct OperationWaitLimits {
  // Lua_Exec with wait: how long the started program may run (real time). Generous: the
  // scripts wait for netsh and for the product's own clean-up runs, which take seconds.
  std::chrono::milliseconds exec_wait = std::chrono::minutes(30);
  // Lua_SCM: how long a service may stay pending, measured on the platform clock that the
  // polling sleeps on (services report their own wait hints of a few seconds).
  std::chrono::milliseconds service_wait = std::chrono::minutes(5);
};

// The process's limits; read at each wait.
OperationWaitLimits& operation_wait_limits();

}  // namespace kntsetup::script
