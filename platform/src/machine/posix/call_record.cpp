/*
 * Keeps a log of calls in the standin_calls table of machine.db. Each public function opens the
 * database through open_machine with this part, so the table is in place before any statement
 * runs. record adds one row stamped with the calling process's id, and list reads every row in id
 * order and filters them in memory. clear empties the table, and format turns a row back into call
 * text.
 */
#include "platform/call_record.h"

#include <fmt/format.h>
#include <unistd.h>

#include "machine/machine_db.h"
#include "machine/schema_versions.h"
#include "platform/paths.h"

namespace platform::calls {

namespace {

constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE standin_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  standin TEXT NOT NULL,
  module TEXT NOT NULL,
  pid INTEGER NOT NULL,
  function TEXT NOT NULL,
  arguments TEXT NOT NULL
);
)sql",
};
constexpr db::SchemaPart kSchema{.name = "standin_calls", .steps = kSchemaSteps};
// A new step must come with a matching change to this build's version for the part, or the build
// fails here.
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

// JSON text of the arguments; invalid UTF-8 is replaced rather than thrown on.
std::string dump(const nlohmann::json& value) {
  // An indent of -1 gives one-line text, and ensure_ascii false keeps non-ASCII characters as they
  // are.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Call read_row(const db::Statement& row) {
  Call call;
  call.id = row.column_int64(0);
  call.standin = row.column_text(1);
  call.module = row.column_text(2);
  call.pid = static_cast<uint32_t>(row.column_int64(3));
  call.function = row.column_text(4);
  // A parse that fails yields a discarded value instead of throwing, so a damaged row still lists,
  // with no arguments.
  call.arguments = nlohmann::json::parse(row.column_text(5), nullptr, false);
  if (call.arguments.is_discarded()) call.arguments = nlohmann::json::array();
  return call;
}

bool selected(const Filter& filter, const Call& call) {
  if (filter.standin && !path::equal_names(*filter.standin, call.standin)) return false;
  return !filter.function || *filter.function == call.function;
}

}  // namespace

Status record(std::string_view standin, std::string_view function, const nlohmann::json& arguments,
              std::string_view module) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto statement = database->prepare(
      "INSERT INTO standin_calls (standin, module, pid, function, arguments) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return statement.error();
  // Copies: an empty view may have no data pointer, which would bind as NULL instead of "".
  statement->bind_text(1, std::string(standin))
      .bind_text(2, std::string(module))
      .bind(3, static_cast<int64_t>(::getpid()))
      .bind_text(4, std::string(function))
      .bind_text(5, dump(arguments));
  // On a file opened for reading only, this fails with 19.
  return statement->run();
}

Result<std::vector<Call>> list(const Filter& filter) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto statement = database->prepare(
      "SELECT id, standin, module, pid, function, arguments FROM standin_calls ORDER BY id");
  if (!statement) return statement.error();
  // Rows are filtered after they are read, so each row is parsed even when the filter drops it.
  std::vector<Call> calls;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return stepped.error();
    if (!*stepped) break;
    Call call = read_row(*statement);
    if (selected(filter, call)) calls.push_back(std::move(call));
  }
  return calls;
}

Status clear() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  // AUTOINCREMENT keeps ids rising after this delete, so a later row never reuses a cleared id.
  return database->exec("DELETE FROM standin_calls");
}

std::string format(const Call& call) {
  std::string text = call.function + "(";
  // Arguments that are not an array print as empty parentheses; ["a", 2] for Open gives Open("a",
  // 2).
  if (call.arguments.is_array()) {
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
      if (i > 0) text += ", ";
      text += dump(call.arguments[i]);
    }
  }
  return text + ")";
}

}  // namespace platform::calls
