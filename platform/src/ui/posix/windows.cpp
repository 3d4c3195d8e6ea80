// The window table in machine.db. Rows name their process by id and start time, so a row of an
// ended process is never taken for a new process that got the same id.
#include "platform/windows.h"

#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include "machine/machine_db.h"
#include "machine/schema_versions.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "process/process_internal.h"

namespace platform::windows {

namespace {

// The schema steps run in order: the first creates both tables and the second adds the sent column
// to messages. The static_assert requires the step count to equal the version this build expects
// for "windows", so a new schema change is appended here as a step. AUTOINCREMENT keeps SQLite
// from giving the hwnd of a deleted row to a new window.
constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE windows (
  hwnd INTEGER PRIMARY KEY AUTOINCREMENT,
  class TEXT NOT NULL,
  title TEXT NOT NULL,
  pid INTEGER NOT NULL,
  start_time INTEGER NOT NULL,
  visible INTEGER NOT NULL DEFAULT 1,
  topmost INTEGER NOT NULL DEFAULT 0,
  z_order INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX windows_pid ON windows(pid);
CREATE TABLE window_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  hwnd INTEGER NOT NULL,
  message INTEGER NOT NULL,
  wparam INTEGER NOT NULL,
  lparam INTEGER NOT NULL
);
CREATE INDEX window_messages_hwnd ON window_messages(hwnd);
)sql",
    R"sql(
ALTER TABLE window_messages ADD COLUMN sent INTEGER NOT NULL DEFAULT 0;
)sql",
};
constexpr db::SchemaPart kSchema{.name = "windows", .steps = kSchemaSteps};
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

// Rows come front to back: highest z_order first and, among equal z_order, the newest hwnd first.
// The topmost flag plays no part in this order. enumerate keeps the order, and foreground takes
// its first row.
constexpr std::string_view kSelectAll =
    "SELECT hwnd, class, title, pid, start_time, visible, topmost FROM windows "
    "ORDER BY z_order DESC, hwnd DESC";

// A window together with its owner's start time. The start time is used only for the liveness
// check, and enumerate drops it.
struct Row {
  WindowInfo info;
  uint64_t start_time = 0;
};

// A process counts as alive only when its stat can be read, its start time equals the one stored
// with the row, and its state is neither 'Z' nor 'X'. A new process that reuses the pid has a
// different start time.
bool process_alive(process::Pid pid, uint64_t start_time) {
  const auto stat = process::read_stat(pid);
  return stat && stat->start_time == start_time && stat->state != 'Z' && stat->state != 'X';
}

// Rows of ended processes are skipped, not deleted. They stay in the table and are filtered out
// again on every read.
Result<std::vector<Row>> live_rows(db::Database& database) {
  auto statement = database.prepare(kSelectAll);
  if (!statement) return statement.error();
  std::vector<Row> rows;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return stepped.error();
    if (!*stepped) break;
    Row row;
    row.info.hwnd = static_cast<Hwnd>(statement->column_int64(0));
    row.info.class_name = statement->column_text(1);
    row.info.title = statement->column_text(2);
    row.info.pid = static_cast<process::Pid>(statement->column_int64(3));
    row.start_time = static_cast<uint64_t>(statement->column_int64(4));
    row.info.visible = statement->column_int64(5) != 0;
    row.info.topmost = statement->column_int64(6) != 0;
    if (process_alive(row.info.pid, row.start_time)) rows.push_back(std::move(row));
  }
  return rows;
}

// Opens the machine database on each call, so every enumerate reads current rows.
Result<std::vector<Row>> load() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return live_rows(*database);
}

// The error for a handle that names no live window.
Error no_window(Hwnd hwnd) {
  return make_error(win32::kInvalidWindowHandle, "window " + std::to_string(hwnd));
}

// Runs one UPDATE on a live window.
Status update(Hwnd hwnd, std::string_view sql, std::optional<int64_t> value,
              std::optional<std::string_view> text = std::nullopt) {
  // The window must be found by window_info, so a window whose owner has ended cannot be changed
  // and reports the no_window error.
  if (auto info = window_info(hwnd); !info) return info.error();
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto statement = database->prepare(sql);
  if (!statement) return statement.error();
  // Parameters are bound in a fixed order: the optional value, then the optional text, then the
  // hwnd last. With only a title, as set_title uses, the title is ?1 and the hwnd ?2, so each
  // statement passed in must number its parameters this way.
  int index = 1;
  if (value) statement->bind(index++, *value);
  if (text) statement->bind_text(index++, *text);
  statement->bind(index, static_cast<int64_t>(hwnd));
  return statement->run();
}

}  // namespace

// SC_CLOSE is compared after masking the low four bits of wparam, so SC_CLOSE with any of those
// bits set still counts as a close.
bool is_close_message(uint32_t message, uint64_t wparam) {
  return message == kWmClose || message == kWmQuit || message == kWmDestroy ||
         (message == kWmSysCommand && (wparam & 0xFFF0) == kScClose);
}

// The new row records this process's start time, so later reads can tell it apart from a later
// process with the same pid. A z_order of 0 puts it behind every window raised by set_foreground
// but in front of older windows that still have 0.
Result<Hwnd> create_window(std::string_view class_name, std::string_view title, bool visible) {
  const auto pid = static_cast<process::Pid>(::getpid());
  const auto self = process::read_stat(pid);
  if (!self) return make_error(win32::kGenFailure, "reading this process's start time");
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  // The insert and last_insert_rowid run inside one write transaction on the same connection, so
  // the id read back is the row just inserted.
  return database->transaction(db::Access::Write, [&]() -> Result<Hwnd> {
    auto statement = database->prepare(
        "INSERT INTO windows (class, title, pid, start_time, visible, z_order) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0)");
    if (!statement) return statement.error();
    statement->bind_text(1, class_name)
        .bind_text(2, title)
        .bind(3, pid)
        .bind(4, static_cast<int64_t>(self->start_time))
        .bind(5, visible ? 1 : 0);
    if (Status ran = statement->run(); !ran) return ran.error();
    auto last = database->prepare("SELECT last_insert_rowid()");
    if (!last) return last.error();
    if (auto stepped = last->step(); !stepped || !*stepped) {
      return make_error(win32::kGenFailure, "creating a window");
    }
    return static_cast<Hwnd>(last->column_int64(0));
  });
}

// Deletes by hwnd without checking that the owner is alive, so a row left behind by an ended
// process can be removed too.
Status destroy_window(Hwnd hwnd) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Status {
    auto rows = database->prepare("DELETE FROM windows WHERE hwnd = ?1");
    if (!rows) return rows.error();
    if (Status ran = rows->bind(1, static_cast<int64_t>(hwnd)).run(); !ran) return ran;
    auto changed = database->prepare("SELECT changes()");
    if (!changed) return changed.error();
    // changes() counts the rows removed by the DELETE just run. Zero means no such hwnd, and
    // no_window is returned before any queued messages are touched.
    if (auto stepped = changed->step(); !stepped || !*stepped || changed->column_int64(0) == 0) {
      return no_window(hwnd);
    }
    auto messages = database->prepare("DELETE FROM window_messages WHERE hwnd = ?1");
    if (!messages) return messages.error();
    return messages->bind(1, static_cast<int64_t>(hwnd)).run();
  });
}

// The title binds as ?1 because update binds the text after an absent value.
Status set_title(Hwnd hwnd, std::string_view title) {
  return update(hwnd, "UPDATE windows SET title = ?1 WHERE hwnd = ?2", std::nullopt, title);
}

Result<std::vector<WindowInfo>> enumerate() {
  auto rows = load();
  if (!rows) return rows.error();
  std::vector<WindowInfo> out;
  for (auto& row : *rows) out.push_back(std::move(row.info));
  return out;
}

// Returns the first window, front to back, that matches every given criterion, with names compared
// through path::equal_names. A nullopt criterion matches any window, so two nullopts give the
// front window. Finding nothing is a success that holds nullopt.
Result<std::optional<WindowInfo>> find_window(std::optional<std::string_view> class_name,
                                              std::optional<std::string_view> title) {
  auto windows = enumerate();
  if (!windows) return windows.error();
  for (auto& window : *windows) {
    if (class_name && !path::equal_names(window.class_name, *class_name)) continue;
    if (title && !path::equal_names(window.title, *title)) continue;
    return std::optional<WindowInfo>(std::move(window));
  }
  return std::optional<WindowInfo>();
}

// Reads every live window to find this one, so a hwnd whose owner has ended is reported as no
// window.
Result<WindowInfo> window_info(Hwnd hwnd) {
  auto windows = enumerate();
  if (!windows) return windows.error();
  for (auto& window : *windows) {
    if (window.hwnd == hwnd) return std::move(window);
  }
  return no_window(hwnd);
}

Result<std::vector<WindowInfo>> windows_of(process::Pid pid) {
  auto windows = enumerate();
  if (!windows) return windows.error();
  std::erase_if(*windows, [pid](const WindowInfo& w) { return w.pid != pid; });
  return std::move(*windows);
}

namespace {

// Queues one message; the row's id.
Result<int64_t> queue_message(db::Database& database, Hwnd hwnd, const Message& m) {
  // Returns the new row's id so that send_message can watch for the row's removal.
  return database.transaction(db::Access::Write, [&]() -> Result<int64_t> {
    auto statement = database.prepare(
        "INSERT INTO window_messages (hwnd, message, wparam, lparam, sent) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!statement) return statement.error();
    statement->bind(1, static_cast<int64_t>(hwnd))
        .bind(2, m.message)
        .bind(3, static_cast<int64_t>(m.wparam))
        .bind(4, m.lparam)
        .bind(5, m.sent ? 1 : 0);
    if (Status ran = statement->run(); !ran) return ran.error();
    auto last = database.prepare("SELECT last_insert_rowid()");
    if (!last) return last.error();
    if (auto stepped = last->step(); !stepped || !*stepped) {
      return make_error(win32::kGenFailure, "queueing a window message");
    }
    return last->column_int64(0);
  });
}

// step() reports whether a row came back: true while the message is still queued, false once
// take_messages has removed it.
Result<bool> still_queued(db::Database& database, int64_t id) {
  auto statement = database.prepare("SELECT 1 FROM window_messages WHERE id = ?1");
  if (!statement) return statement.error();
  statement->bind(1, id);
  return statement->step();
}

// A close message also asks the owning process to close. When that process cannot be opened the
// request is dropped and success is returned.
Status ask_to_close(const WindowInfo& info, uint32_t message, uint64_t wparam) {
  if (!is_close_message(message, wparam)) return {};
  auto process = process::ProcessHandle::open(info.pid);
  return process ? process->request_close(process::ProcessHandle::CloseAsk::WindowMessage)
                 : Status{};
}

}  // namespace

// The window must be live before anything is queued. The message is queued with sent false, and
// the call does not wait.
Status post_message(Hwnd hwnd, uint32_t message, uint64_t wparam, int64_t lparam) {
  auto info = window_info(hwnd);
  if (!info) return info.error();
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto queued = queue_message(*database, hwnd, {message, wparam, lparam, false});
  if (!queued) return queued.error();
  return ask_to_close(*info, message, wparam);
}

// Waits until the receiver takes the message. Every 10 ms it checks the row and whether the window
// is still live. It returns success once the row is gone, an error if the window disappears, and a
// timeout once the limit has passed. A zero limit checks the row once and then times out, and
// after a timeout the row stays queued.
Status send_message(Hwnd hwnd, uint32_t message, uint64_t wparam, int64_t lparam,
                    std::chrono::milliseconds limit) {
  auto info = window_info(hwnd);
  if (!info) return info.error();
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto id = queue_message(*database, hwnd, {message, wparam, lparam, true});
  if (!id) return id.error();
  if (Status asked = ask_to_close(*info, message, wparam); !asked) return asked;
  const auto until = clock().steady_now() + limit;
  while (true) {
    auto queued = still_queued(*database, *id);
    if (!queued) return queued.error();
    if (!*queued) return {};
    if (auto alive = window_info(hwnd); !alive) return alive.error();
    if (clock().steady_now() >= until) {
      return make_error(win32::kTimeout, "window " + std::to_string(hwnd) +
                                             " did not take the sent message " +
                                             std::to_string(message));
    }
    clock().sleep_for(std::chrono::milliseconds(10));
  }
}

// Selects and deletes the window's messages inside one write transaction, returning them in queue
// order by id. Removing the rows is what lets a waiting send_message return. The window's liveness
// is not checked here.
Result<std::vector<Message>> take_messages(Hwnd hwnd) {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  return database->transaction(db::Access::Write, [&]() -> Result<std::vector<Message>> {
    auto select = database->prepare(
        "SELECT message, wparam, lparam, sent FROM window_messages WHERE hwnd = ?1 ORDER BY id");
    if (!select) return select.error();
    select->bind(1, static_cast<int64_t>(hwnd));
    std::vector<Message> messages;
    while (true) {
      auto stepped = select->step();
      if (!stepped) return stepped.error();
      if (!*stepped) break;
      messages.push_back({static_cast<uint32_t>(select->column_int64(0)),
                          static_cast<uint64_t>(select->column_int64(1)),
                          select->column_int64(2), select->column_int64(3) != 0});
    }
    auto remove = database->prepare("DELETE FROM window_messages WHERE hwnd = ?1");
    if (!remove) return remove.error();
    if (Status ran = remove->bind(1, static_cast<int64_t>(hwnd)).run(); !ran) return ran.error();
    return messages;
  });
}

// Each window gets both a system-command close and WM_CLOSE, and each post also asks the owning
// process to close. Failed posts are ignored, and the count returned is the number of windows
// found, not the number of messages delivered.
Result<size_t> close_windows_of(process::Pid pid) {
  auto windows = windows_of(pid);
  if (!windows) return windows.error();
  for (const auto& window : *windows) {
    (void)post_message(window.hwnd, kWmSysCommand, kScClose, 0);
    (void)post_message(window.hwnd, kWmClose, 0, 0);
  }
  return windows->size();
}

// Any command other than kSwHide makes the window visible.
Status show_window(Hwnd hwnd, int command) {
  return update(hwnd, "UPDATE windows SET visible = ?1 WHERE hwnd = ?2",
                command == kSwHide ? 0 : 1);
}

Status set_topmost(Hwnd hwnd, bool topmost) {
  return update(hwnd, "UPDATE windows SET topmost = ?1 WHERE hwnd = ?2", topmost ? 1 : 0);
}

// Raises the window in front of all others by giving it one more than the largest z_order. With
// z_orders 0 and 3 present, the window gets 4.
Status set_foreground(Hwnd hwnd) {
  auto info = window_info(hwnd);
  if (!info) return info.error();
  Status raised = update(hwnd,
                         "UPDATE windows SET z_order = (SELECT COALESCE(MAX(z_order), 0) + ?1 "
                         "FROM windows) WHERE hwnd = ?2",
                         1);
  // A failed raise returns before anything is queued. A window of this process gets no activation
  // message, while a window of another process is sent WM_ACTIVATE with kWaActive through its
  // queue.
  if (!raised || info->pid == static_cast<process::Pid>(::getpid())) return raised;
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto queued = queue_message(*database, hwnd, {kWmActivate, kWaActive, 0, false});
  if (!queued) return queued.error();
  return {};
}

// Returns hwnd 0 when no live window exists, and otherwise the first window in kSelectAll order.
Result<Hwnd> foreground() {
  auto windows = enumerate();
  if (!windows) return windows.error();
  return windows->empty() ? Hwnd{0} : windows->front().hwnd;
}

}  // namespace platform::windows
