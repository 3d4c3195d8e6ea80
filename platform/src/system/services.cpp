/*
 * Keeps simulated services as rows of a machine database table and moves them through their
 * states. The lookup, create and remove paths read and write rows directly. The start, stop,
 * set_start_type, set_behaviour and query_status paths go through modify, which runs load, a
 * caller-supplied change and save inside one write transaction. A pending state moves on only when
 * query_status calls advance: each query bumps the checkpoint until pending_queries is reached,
 * and then the transition completes or fails according to start_behaviour. Names are matched
 * without ASCII case through the folded_name column, and boot resets every row from its start
 * type.
 */
#include "platform/services.h"

#include <array>
#include <functional>

#include <fmt/format.h>

#include "machine/machine_db.h"
#include "machine/schema_versions.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::services {

namespace {

// Each entry is one schema step. The static_assert stops the build unless the number of steps
// equals the version this build expects for "services", so adding a step and raising that version
// must happen together.
constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE services (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  folded_name TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  start_type INTEGER NOT NULL,
  binary_path TEXT NOT NULL,
  pending_queries INTEGER NOT NULL,
  wait_hint_ms INTEGER NOT NULL,
  start_behaviour INTEGER NOT NULL,
  state INTEGER NOT NULL,
  checkpoint INTEGER NOT NULL,
  exit_code INTEGER NOT NULL
);
)sql",
};
constexpr db::SchemaPart kSchema{.name = "services", .steps = kSchemaSteps};
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

// The order here fixes the column indices 0..9 that read_row reads, and the placeholders ?2..?11
// that create binds after the folded name at ?1.
constexpr std::string_view kColumns =
    "name, display_name, start_type, binary_path, pending_queries, wait_hint_ms, "
    "start_behaviour, state, checkpoint, exit_code";

// Indexed by the enum values cast to size_t; state_name, start_type_name and behaviour_name fall
// back when an index is out of range.
constexpr std::array<std::string_view, 8> kStateNames = {
    "UNKNOWN", "STOPPED", "START_PENDING", "STOP_PENDING",
    "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
constexpr std::array<std::string_view, 5> kStartTypeNames = {
    "BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
constexpr std::array<std::string_view, 5> kStartTypeWords = {"boot", "system", "auto", "demand",
                                                             "disabled"};
constexpr std::array<std::string_view, 3> kBehaviourNames = {"normal", "hangs", "fails"};

// Gives the value stored in folded_name. Because that column is UNIQUE, "Spooler" and "SPOOLER"
// are the same service to every lookup, update and delete.
std::string fold(std::string_view name) { return path::ascii_lower(name); }

Error no_service(std::string_view name) {
  return make_error(win32::kServiceDoesNotExist, fmt::format("service {}", name));
}

// Passes on the error when there is no current Machine. Otherwise it fails with kAccessDenied
// unless the settings say the process is elevated, and `what` only words the message.
Status require_elevation(std::string_view what) {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  if (!(*machine)->settings().elevated) {
    return make_error(win32::kAccessDenied, fmt::format("{} needs an administrator", what));
  }
  return {};
}

// Relies on the SELECT listing kColumns in order. The enum fields are cast straight from the
// stored integers.
Service read_row(const db::Statement& row) {
  Service s;
  s.name = row.column_text(0);
  s.display_name = row.column_text(1);
  s.start_type = static_cast<StartType>(row.column_int64(2));
  s.binary_path = row.column_text(3);
  s.pending_queries = static_cast<uint32_t>(row.column_int64(4));
  s.wait_hint_ms = static_cast<uint32_t>(row.column_int64(5));
  s.start_behaviour = static_cast<StartBehaviour>(row.column_int64(6));
  s.status.state = static_cast<State>(row.column_int64(7));
  s.status.checkpoint = static_cast<uint32_t>(row.column_int64(8));
  s.status.exit_code = static_cast<uint32_t>(row.column_int64(9));
  return s;
}

bool is_pending(State state) {
  return state == State::StartPending || state == State::StopPending ||
         state == State::ContinuePending || state == State::PausePending;
}

// The status as a caller sees it: the wait hint only while something is pending.
ServiceStatus reported(const Service& s) {
  ServiceStatus status = s.status;
  // For example, a wait hint of 3000 on a Running service reads as 0, and the same service in
  // StartPending reads as 3000. The stored row keeps its value either way.
  status.wait_hint_ms = is_pending(status.state) ? s.wait_hint_ms : 0;
  return status;
}

// The name is folded before binding, so any case finds the row. A step that yields no row becomes
// kServiceDoesNotExist, while a failing step passes its own error on.
Result<Service> load(db::Database& database, std::string_view name) {
  auto row = database.prepare(fmt::format("SELECT {} FROM services WHERE folded_name = ?1", kColumns));
  if (!row) return row.error();
  row->bind_text(1, fold(name));
  auto found = row->step();
  if (!found) return found.error();
  if (!*found) return no_service(name);
  return read_row(*row);
}

// Rewrites only the fields that can change after creation. name, display_name and binary_path stay
// as they were inserted, and the row is found by the folded name.
Status save(db::Database& database, const Service& s) {
  auto row = database.prepare(
      "UPDATE services SET start_type = ?2, pending_queries = ?3, wait_hint_ms = ?4, "
      "start_behaviour = ?5, state = ?6, checkpoint = ?7, exit_code = ?8 WHERE folded_name = ?1");
  if (!row) return row.error();
  row->bind_text(1, fold(s.name))
      .bind(2, static_cast<int64_t>(s.start_type))
      .bind(3, s.pending_queries)
      .bind(4, s.wait_hint_ms)
      .bind(5, static_cast<int64_t>(s.start_behaviour))
      .bind(6, static_cast<int64_t>(s.status.state))
      .bind(7, s.status.checkpoint)
      .bind(8, s.status.exit_code);
  return row->run();
}

// Loads one service, lets `change` decide, and stores the row in the same write transaction.
Result<Service> modify(std::string_view name, const std::function<Status(Service&)>& change) {
  // Each call opens the machine database afresh. Callers therefore share no open handle between
  // calls.
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  // If `change` fails, the lambda returns before save, so nothing is written. The value returned
  // is the service exactly as it was saved.
  return database->transaction(db::Access::Write, [&]() -> Result<Service> {
    auto service = load(*database, name);
    if (!service) return service.error();
    if (auto changed = change(*service); !changed) return changed.error();
    if (auto saved = save(*database, *service); !saved) return saved.error();
    return *service;
  });
}

// One status query's worth of progress for a pending service.
void advance(Service& s) {
  // Only the four pending states make progress. Running, Stopped and Paused services are left
  // untouched.
  if (!is_pending(s.status.state)) return;
  // A Hangs service never leaves StartPending: its checkpoint rises on every query and the switch
  // below is never reached for it.
  const bool hangs =
      s.start_behaviour == StartBehaviour::Hangs && s.status.state == State::StartPending;
  // With pending_queries = 2, the first query moves the checkpoint 0→1 and the second 1→2. The
  // third finds 2 not below 2, clears the checkpoint and finishes the transition. With
  // pending_queries = 0, the first query finishes it.
  if (s.status.checkpoint < s.pending_queries || hangs) {
    ++s.status.checkpoint;
    return;
  }
  s.status.checkpoint = 0;
  switch (s.status.state) {
    case State::StartPending:
    case State::ContinuePending:
      // Fails applies to both StartPending and ContinuePending: either one ends Stopped with
      // kProcessAborted instead of Running.
      if (s.start_behaviour == StartBehaviour::Fails) {
        s.status.state = State::Stopped;
        s.status.exit_code = kProcessAborted;
      } else {
        s.status.state = State::Running;
      }
      break;
    case State::PausePending: s.status.state = State::Paused; break;
    // Reached only by StopPending, because the other pending states have their own cases.
    default: s.status.state = State::Stopped; break;
  }
}

// Rejects an empty name and any name containing a backslash or a forward slash.
Status valid_name(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) {
    return make_error(win32::kInvalidName, fmt::format("\"{}\" is not a service name", name));
  }
  return {};
}

}  // namespace

// Checks the name first, then elevation, and does the database work only after both pass. Finding
// an existing row in the transaction gives kServiceExists. An empty display_name is stored as the
// name, and the given status fields are stored as they are.
Status create(const Service& service) {
  if (auto valid = valid_name(service.name); !valid) return valid;
  if (auto allowed = require_elevation("creating a service"); !allowed) return allowed;
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Status {
    if (auto existing = load(*database, service.name); existing) {
      return make_error(kServiceExists, fmt::format("service {}", service.name));
    }
    auto row = database->prepare(fmt::format(
        "INSERT INTO services (folded_name, {}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        kColumns));
    if (!row) return row.error();
    row->bind_text(1, fold(service.name))
        .bind_text(2, service.name)
        .bind_text(3, service.display_name.empty() ? service.name : service.display_name)
        .bind(4, static_cast<int64_t>(service.start_type))
        .bind_text(5, service.binary_path)
        .bind(6, service.pending_queries)
        .bind(7, service.wait_hint_ms)
        .bind(8, static_cast<int64_t>(service.start_behaviour))
        .bind(9, static_cast<int64_t>(service.status.state))
        .bind(10, service.status.checkpoint)
        .bind(11, service.status.exit_code);
    return row->run();
  });
}

// Loading first means a missing name gives kServiceDoesNotExist, not a DELETE that quietly matches
// no row.
Status remove(std::string_view name) {
  if (auto allowed = require_elevation("deleting a service"); !allowed) return allowed;
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Status {
    if (auto existing = load(*database, name); !existing) return existing.error();
    auto row = database->prepare("DELETE FROM services WHERE folded_name = ?1");
    if (!row) return row.error();
    row->bind_text(1, fold(name));
    return row->run();
  });
}

// Rows come back sorted by folded name. Each status goes through reported but not advance, so
// listing never moves a pending service on, and no transaction is used.
Result<std::vector<Service>> list() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto rows = database->prepare(fmt::format("SELECT {} FROM services ORDER BY folded_name", kColumns));
  if (!rows) return rows.error();
  std::vector<Service> out;
  for (;;) {
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) break;
    Service s = read_row(*rows);
    s.status = reported(s);
    out.push_back(std::move(s));
  }
  return out;
}

// Like list for a single service. Reading through find does not advance a pending state either.
Result<Service> find(std::string_view name) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto service = load(*database, name);
  if (!service) return service.error();
  service->status = reported(*service);
  return service;
}

// The only caller of advance: each status query is a write that may change the state before the
// caller sees it.
Result<ServiceStatus> query_status(std::string_view name) {
  auto service = modify(name, [](Service& s) -> Status {
    advance(s);
    return {};
  });
  if (!service) return service.error();
  return reported(*service);
}

// A Disabled start type gives kServiceDisabled. Any state other than Stopped, including Paused or
// a pending state, gives kServiceAlreadyRunning. The new status takes its other fields from their
// defaults, so the old checkpoint and exit code are not kept.
Status start(std::string_view name) {
  if (auto allowed = require_elevation("starting a service"); !allowed) return allowed;
  auto service = modify(name, [&](Service& s) -> Status {
    if (s.start_type == StartType::Disabled) {
      return make_error(kServiceDisabled, fmt::format("service {} is disabled", name));
    }
    if (s.status.state != State::Stopped) {
      return make_error(win32::kServiceAlreadyRunning, fmt::format("service {}", name));
    }
    s.status = ServiceStatus{.state = State::StartPending};
    return {};
  });
  if (!service) return service.error();
  return {};
}

// Stopped gives kServiceNotActive and a pending state gives kServiceCannotAcceptCtrl. Only Running
// or Paused services move to StopPending.
Status stop(std::string_view name) {
  if (auto allowed = require_elevation("stopping a service"); !allowed) return allowed;
  auto service = modify(name, [&](Service& s) -> Status {
    if (s.status.state == State::Stopped) {
      return make_error(win32::kServiceNotActive, fmt::format("service {} is not running", name));
    }
    if (is_pending(s.status.state)) {
      return make_error(kServiceCannotAcceptCtrl, fmt::format("service {} is busy", name));
    }
    s.status = ServiceStatus{.state = State::StopPending};
    return {};
  });
  if (!service) return service.error();
  return {};
}

// Changes only the start type. The current state stays as it is, even for a service that is
// running.
Status set_start_type(std::string_view name, StartType start_type) {
  if (auto allowed = require_elevation("changing a service"); !allowed) return allowed;
  auto service = modify(name, [&](Service& s) -> Status {
    s.start_type = start_type;
    return {};
  });
  if (!service) return service.error();
  return {};
}

// The new values take effect at the next query_status. For example, lowering pending_queries to 1
// while the checkpoint is already 3 completes the transition on that next query.
Status set_behaviour(std::string_view name, StartBehaviour behaviour, uint32_t pending_queries,
                     uint32_t wait_hint_ms) {
  auto service = modify(name, [&](Service& s) -> Status {
    s.start_behaviour = behaviour;
    s.pending_queries = pending_queries;
    s.wait_hint_ms = wait_hint_ms;
    return {};
  });
  if (!service) return service.error();
  return {};
}

// Read through the index order of the name tables, start types 0..2 are boot, system and auto,
// behaviour 0 is normal, and states 4 and 1 are RUNNING and STOPPED. Every other row comes up
// STOPPED, with its checkpoint and exit code cleared.
Status boot() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return database->exec(
      "UPDATE services SET checkpoint = 0, exit_code = 0, "
      "state = CASE WHEN start_type IN (0, 1, 2) AND start_behaviour = 0 THEN 4 ELSE 1 END");
}

// An out-of-range value yields kStateNames[0], "UNKNOWN".
std::string state_name(State state) {
  const auto index = static_cast<size_t>(state);
  return std::string(index < kStateNames.size() ? kStateNames[index] : kStateNames[0]);
}

std::string start_type_name(StartType start_type) {
  const auto index = static_cast<size_t>(start_type);
  return index < kStartTypeNames.size() ? std::string(kStartTypeNames[index]) : "UNKNOWN";
}

std::string behaviour_name(StartBehaviour behaviour) {
  const auto index = static_cast<size_t>(behaviour);
  return index < kBehaviourNames.size() ? std::string(kBehaviourNames[index]) : "unknown";
}

// Matching ignores ASCII case, and the table index becomes the enum value, so "Demand" gives index
// 3. Text that matches no word yields nullopt.
std::optional<StartType> parse_start_type(std::string_view text) {
  for (size_t i = 0; i < kStartTypeWords.size(); ++i) {
    if (path::ascii_lower(text) == kStartTypeWords[i]) return static_cast<StartType>(i);
  }
  return std::nullopt;
}

// Works the same way against kBehaviourNames, so "HANGS" gives index 1.
std::optional<StartBehaviour> parse_behaviour(std::string_view text) {
  for (size_t i = 0; i < kBehaviourNames.size(); ++i) {
    if (path::ascii_lower(text) == kBehaviourNames[i]) return static_cast<StartBehaviour>(i);
  }
  return std::nullopt;
}

}  // namespace platform::services
