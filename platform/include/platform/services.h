// Windows services of the machine, as the Service Control Manager keeps them: a table in
// machine.db (name, display name, start type, program, state). Starting and stopping move a
// service through the pending states: every status query while it is pending moves its check
// point on, and after `pending_queries` such queries the service reaches its end state (a service
// set to hang stays pending; one set to fail ends stopped with exit code 1067). Changing a
// service needs an elevated machine (5 otherwise); reading does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::services {

// SERVICE_STOPPED ... SERVICE_PAUSED.
enum class State : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// SERVICE_BOOT_START ... SERVICE_DISABLED.
enum class StartType : uint32_t { Boot = 0, System = 1, Auto = 2, Demand = 3, Disabled = 4 };

// What a started service of this machine does (a property of the row, set by tests and
// platformctl, not by Windows).
enum class StartBehaviour : uint32_t { Normal = 0, Hangs = 1, Fails = 2 };

// Errors of the Service Control Manager, beside those of errors.h.
inline constexpr uint32_t kServiceDisabled = 1058;          // ERROR_SERVICE_DISABLED
inline constexpr uint32_t kServiceCannotAcceptCtrl = 1061;  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
inline constexpr uint32_t kProcessAborted = 1067;           // ERROR_PROCESS_ABORTED
inline constexpr uint32_t kServiceExists = 1073;            // ERROR_SERVICE_EXISTS

// SERVICE_STATUS as QueryServiceStatus fills it.
struct ServiceStatus {
  State state = State::Stopped;
  uint32_t checkpoint = 0;
  uint32_t wait_hint_ms = 0;  // non-zero only while pending
  uint32_t exit_code = 0;     // dwWin32ExitCode
};

struct Service {
  std::string name{};  // the key name; names match without case
  std::string display_name{};
  StartType start_type = StartType::Demand;
  std::string binary_path{};
  uint32_t pending_queries = 1;  // status queries that still see a start or stop pending
  uint32_t wait_hint_ms = 1000;  // the wait hint a pending status reports
  StartBehaviour start_behaviour = StartBehaviour::Normal;
  ServiceStatus status{};  // where the service stands (for create: its first state)
};

// CreateServiceW. Errors: 1073 (the name exists), 123 (an empty name or one holding '\' or
// '/'), 5.
Status create(const Service& service);
// DeleteService. Errors: 1060, 5.
Status remove(std::string_view name);
// EnumServicesStatusExW: every service in name order; nothing moves on.
Result<std::vector<Service>> list();
// QueryServiceConfigW and the last status; nothing moves on. Error 1060.
Result<Service> find(std::string_view name);

// QueryServiceStatus: moves a pending start or stop one step on, then reports. Error 1060.
Result<ServiceStatus> query_status(std::string_view name);
// StartServiceW. Errors: 1060, 1058 (disabled), 1056 (not stopped), 5.
Status start(std::string_view name);
// ControlService with SERVICE_CONTROL_STOP. Errors: 1060, 1062 (not running), 1061 (pending), 5.
Status stop(std::string_view name);
// ChangeServiceConfigW for the start type. Errors: 1060, 5.
Status set_start_type(std::string_view name, StartType start_type);
// Changes a row's behaviour (tests and platformctl). Error 1060.
Status set_behaviour(std::string_view name, StartBehaviour behaviour, uint32_t pending_queries,
                     uint32_t wait_hint_ms);

// A start of Windows: automatic services run, all others are stopped.
Status boot();

// "RUNNING", "START_PENDING", ...; "AUTO_START", "DEMAND_START", ...; "normal", "hangs", "fails".
std::string state_name(State state);
std::string start_type_name(StartType start_type);
std::string behaviour_name(StartBehaviour behaviour);
std::optional<StartType> parse_start_type(std::string_view text);        // "auto", "demand", ...
std::optional<StartBehaviour> parse_behaviour(std::string_view text);    // "normal", "hangs", ...

}  // namespace platform::services
