#include "machine/machine_db.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/errors.h"
#include "platform/machine.h"

namespace platform::db {
namespace {

constexpr int kBusyTimeoutMs = 10'000;

constexpr std::string_view kVersionsTable =
    "CREATE TABLE IF NOT EXISTS schema_versions ("
    " name TEXT PRIMARY KEY,"
    " version INTEGER NOT NULL)";

std::string_view sqlite_text(sqlite3* db, int rc) {
  const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return text ? text : "unknown SQLite error";
}

}  // namespace

uint32_t win32_code(int sqlite_rc) {
  switch (sqlite_rc & 0xff) {
    case SQLITE_OK:
      return win32::kSuccess;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return win32::kBadDbFormat;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return win32::kBusy;
    case SQLITE_FULL:
      return win32::kDiskFull;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return win32::kAccessDenied;
    case SQLITE_CANTOPEN:
      return win32::kOpenFailed;
    case SQLITE_NOMEM:
      return win32::kNotEnoughMemory;
    case SQLITE_TOOBIG:
      return win32::kInvalidParameter;
    default:
      return win32::kGenFailure;
  }
}

// ---- Statement ----

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, const std::filesystem::path* path)
    : db_(db), stmt_(stmt), path_(path) {}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

Statement& Statement::bind(int index, int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view text) {
  note_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  // An empty BLOB is bound as a zero-length BLOB, not as NULL.
  note_bind(sqlite3_bind_blob64(stmt_.get(), index, bytes.empty() ? "" : bytes.data(),
                                bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_.get(), index));
  return *this;
}

Result<bool> Statement::step() {
  auto fail = [this](int rc) {
    return make_error(win32_code(rc), fmt::format("{} ({})", path_->string(), sqlite_text(db_, rc)));
  };
  if (bind_error_ != SQLITE_OK) return fail(bind_error_);
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(rc);
}

Status Statement::run() {
  while (true) {
    Result<bool> row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
  bind_error_ = SQLITE_OK;
}

int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

std::string Statement::column_text(int column) const {
  const auto* text = sqlite3_column_text(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

std::string Statement::column_blob(int column) const {
  const void* blob = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return blob ? std::string(static_cast<const char*>(blob), size) : std::string();
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

// ---- Database ----

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database::Database(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::make_unique<std::filesystem::path>(std::move(path))) {}

Error Database::error(int rc, std::string_view context) const {
  return make_error(win32_code(rc), fmt::format("{} in {} ({})", context, path_->string(),
                                                sqlite_text(db_.get(), rc)));
}

Result<Database> Database::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  Database db(raw, path);
  if (rc != SQLITE_OK) return db.error(rc, "cannot open the machine database");
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // Every call opens and closes its own connection. Without this, each close by the last
  // connection would copy the log back into the file and sync it, which costs milliseconds per
  // call; the log is copied back by the automatic checkpoints of later commits instead.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The journal mode is read from the file header, so this is also where a file that is not a
  // database shows itself.
  for (std::string_view setup : {std::string_view("PRAGMA journal_mode=WAL"),
                                 std::string_view("PRAGMA synchronous=NORMAL"),
                                 std::string_view("PRAGMA foreign_keys=ON"), kVersionsTable}) {
    if (Status done = db.exec_patiently(setup); !done) return done.error();
  }
  return db;
}

Status Database::exec_patiently(std::string_view sql) {
  // Switching a new file to the write-ahead log takes an exclusive lock without consulting the
  // busy handler, so two processes opening a new machine.db at once can see SQLITE_BUSY here.
  // Such set-up statements are retried until the busy time-out has passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  auto pause = std::chrono::milliseconds(1);
  const std::string text(sql);
  while (true) {
    const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      return error(rc, "cannot use the machine database");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

Result<Database> Database::open_machine(const SchemaPart& part) {
  Result<Machine*> machine = Machine::current();
  if (!machine) return machine.error();
  Result<Database> db = open((*machine)->db_path());
  if (!db) return db.error();
  if (Status ready = db->ensure_schema(part); !ready) return ready.error();
  return db;
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error(rc, "cannot prepare a query");
  }
  return Statement(db_.get(), stmt, path_.get());
}

Status Database::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error(rc, "cannot use the machine database");
  return {};
}

void Database::rollback() {
  // Nothing to do when SQLite has already rolled the transaction back itself.
  if (!sqlite3_get_autocommit(db_.get())) (void)exec("ROLLBACK");
}

Result<int64_t> Database::schema_version(std::string_view name) {
  Result<Statement> query = prepare("SELECT version FROM schema_versions WHERE name = ?1");
  if (!query) return query.error();
  query->bind_text(1, name);
  Result<bool> row = query->step();
  if (!row) return row.error();
  return *row ? query->column_int64(0) : 0;
}

Status Database::ensure_schema(const SchemaPart& part) {
  const auto wanted = static_cast<int64_t>(part.steps.size());
  Result<int64_t> seen = schema_version(part.name);
  if (!seen) return seen.error();
  if (*seen >= wanted) return {};
  return transaction(Access::Write, [&]() -> Status {
    // Another process may have brought the part up to date while this one waited for the lock.
    Result<int64_t> current = schema_version(part.name);
    if (!current) return current.error();
    for (int64_t step = *current; step < wanted; ++step) {
      if (Status ran = exec(part.steps[static_cast<size_t>(step)]); !ran) return ran;
    }
    Result<Statement> record = prepare(
        "INSERT INTO schema_versions (name, version) VALUES (?1, ?2)"
        " ON CONFLICT (name) DO UPDATE SET version = excluded.version");
    if (!record) return record.error();
    record->bind_text(1, part.name).bind(2, std::max(wanted, *current));
    return record->run();
  });
}

}  // namespace platform::db
