#include "machine/machine_db.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "machine/system_program_schemas.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/process_id.h"

namespace platform::db {
namespace {

constexpr int kBusyTimeoutMs = 10'000;

constexpr std::string_view kVersionsTable =
    "CREATE TABLE IF NOT EXISTS schema_versions ("
    " name TEXT PRIMARY KEY,"
    " version INTEGER NOT NULL)";

// A log (-wal) starts with a header of this size; the changes it holds follow it in frames. A
// writer ended between writing the header and its first frame leaves a log of the header alone.
constexpr uintmax_t kLogHeaderBytes = 32;

// Whether the log beside machine.db at `path` holds changes the file lacks: a missing log, an
// empty one and one of its header alone hold none.
bool log_holds_changes(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t logged = std::filesystem::file_size(path.string() + "-wal", ec);
  return !ec && logged > kLogHeaderBytes;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// The codes SQLite gives a reader that cannot use the log's files (-wal, -shm): it cannot make
// them (110), may not write them (19), or finds an index it cannot trust (31).
bool refused_to_a_reader(uint32_t code) {
  return code == win32::kOpenFailed || code == win32::kWriteProtect || code == win32::kGenFailure;
}

// The Error 5 of a reader who cannot read the changes a writer left in the log: SQLite reads them
// through the log's index file (-shm), which it makes when it may write in the folder.
Error pending_changes_unreadable(const std::filesystem::path& path) {
  return make_error(win32::kAccessDenied,
                    fmt::format("{0} can only be read: the changes a writer left pending in {0}-wal "
                                "cannot be read without their index file ({0}-shm) or the right "
                                "to write in {1}",
                                path.string(), folder_of(path).string()));
}

// The URI SQLite opens `path` by for reading a file that does not change while it is open: no
// lock taken, no log looked for.
std::string unchanging_file_uri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (const char c : path.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::string_view("/._~-").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri + "?immutable=1";
}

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
    case SQLITE_READONLY:
      return win32::kWriteProtect;
    case SQLITE_PERM:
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

void Statement::Finalizer::operator()(sqlite3_stmt* stmt) const {
  if (!in_use) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  *in_use = false;
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, const std::filesystem::path* path,
                     bool* kept_in_use)
    : db_(db), stmt_(stmt, Finalizer{kept_in_use}), path_(path) {}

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

// ---- Connection and the thread's cache ----

struct Connection {
  sqlite3* db = nullptr;
  std::filesystem::path path;
  // For the connection a thread's cache keeps: the file as it was when the connection was
  // opened, the process that opened it, the schema parts already brought up to date and whether
  // a Database holds it now.
  bool kept = false;
  FileStamp stamp;
  uint32_t process = 0;
  std::set<std::string, std::less<>> ready_parts;
  // The parts whose writes this connection refuses, and why (Database::refuse_writes).
  std::map<std::string, Error, std::less<>> refused_writes;
  std::atomic<bool> in_use{false};
  // Whether the file had no table of versions when the connection opened it.
  bool new_file = false;
  // The statements a kept connection has prepared, by their SQL; each is handed to one Statement
  // at a time. Bounded, in case some caller builds its SQL text.
  struct KeptStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  static constexpr size_t kMaxKeptStatements = 64;
  std::map<std::string, KeptStatement, std::less<>> statements;

  ~Connection() {
    if (!db) return;  // a forked child's copy of its parent's connection: left alone
    for (auto& entry : statements) sqlite3_finalize(entry.second.stmt);
    sqlite3_close_v2(db);
  }
};

// One per thread inside a KeepMachineDatabaseOpen scope: the connection it keeps open. SQLite
// allows a connection on any thread, but a transaction belongs to the connection, so two threads
// never share one; and a Database that is still held (a call made inside another's
// transaction) is never handed out twice: the second caller opens its own. The caches live in
// one table by thread, not in thread-local storage, so a thread without a scope carries
// nothing.
class ConnectionCache {
 public:
  // The calling thread's cache; nullptr outside a scope. Only its own thread removes it.
  static ConnectionCache* of_thread() {
    std::lock_guard lock(table_mutex());
    auto found = table().find(std::this_thread::get_id());
    return found == table().end() ? nullptr : found->second.get();
  }

  static void enter() {
    std::lock_guard lock(table_mutex());
    auto& cache = table()[std::this_thread::get_id()];
    if (!cache) cache.reset(new ConnectionCache());
    ++cache->scopes_;
  }

  static void leave() {
    std::unique_ptr<ConnectionCache> ended;
    {
      std::lock_guard lock(table_mutex());
      auto found = table().find(std::this_thread::get_id());
      if (found == table().end() || --found->second->scopes_ > 0) return;
      ended = std::move(found->second);
      table().erase(found);
    }
    ended->drop();
  }

  // The kept connection, marked in use, when it is free, of this process and still on the
  // unchanged file at `path`.
  std::shared_ptr<Connection> take(const std::filesystem::path& path) {
    if (!kept_ || kept_->in_use) return nullptr;
    const std::optional<FileStamp> now = stamp_of(path);
    if (kept_->process != current_process_id() || kept_->path != path || !now ||
        *now != kept_->stamp) {
      drop();
      return nullptr;
    }
    kept_->in_use = true;
    return kept_;
  }

  // Keeps `connection`, which the caller holds now, unless a held one is kept already.
  void keep(const std::shared_ptr<Connection>& connection) {
    if (kept_ && kept_->in_use) return;
    const std::optional<FileStamp> now = stamp_of(connection->path);
    if (!now) return;
    drop();
    connection->kept = true;
    connection->stamp = *now;
    connection->process = current_process_id();
    connection->in_use = true;
    kept_ = connection;
  }

 private:
  using Table = std::map<std::thread::id, std::unique_ptr<ConnectionCache>>;
  static std::mutex& table_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static Table& table() {
    static Table caches;
    return caches;
  }

  ConnectionCache() = default;

  void drop() {
    // A forked child leaves its parent's connection alone: closing it could disturb the
    // parent's locks and log.
    if (kept_ && kept_->process != current_process_id()) kept_->db = nullptr;
    if (kept_) kept_->kept = false;
    kept_.reset();
  }

  int scopes_ = 0;
  std::shared_ptr<Connection> kept_;
};

// ---- Database ----

Database::Database(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Database::~Database() { release(); }

void Database::release() {
  if (!connection_) return;
  if (connection_->kept) {
    // The next caller starts outside any transaction, as with a connection of its own.
    rollback();
    connection_->in_use = false;
  }
  connection_.reset();
}

sqlite3* Database::handle() const { return connection_->db; }

const std::filesystem::path& Database::path() const { return connection_->path; }

Error Database::error(int rc, std::string_view context) const {
  return make_error(win32_code(rc), fmt::format("{} in {} ({})", context, path().string(),
                                                sqlite_text(handle(), rc)));
}

Error Database::write_protected() const {
  return make_error(win32::kWriteProtect, fmt::format("{} can only be read", path().string()));
}

Result<Database> Database::open(const std::filesystem::path& path) {
  std::error_code ec;
  const bool file = std::filesystem::is_regular_file(path, ec);
  const bool changes_logged = log_holds_changes(path);
  // A reader without the right to write the file reads it as it stands when the log holds
  // nothing the file lacks: SQLite would otherwise look for the log's files, which such a reader
  // cannot make, or make them as its own, which its writer could then not use.
  if (file && !changes_logged && !may_write(path)) return open_as(path, Opening::AsItStands);
  Result<Database> db = open_as(path, Opening::ReadWrite);
  if (db || !file || !refused_to_a_reader(db.code())) return db;
  if (may_write(path) && may_write(folder_of(path))) return db;
  if (changes_logged) return pending_changes_unreadable(path);
  // A file that can be written in a folder that cannot: without the log's files nobody can change
  // it while its folder stays so.
  return open_as(path, Opening::AsItStands);
}

Result<Database> Database::open_as(const std::filesystem::path& path, Opening opening) {
  auto connection = std::make_shared<Connection>();
  connection->path = path;
  const bool as_it_stands = opening == Opening::AsItStands;
  const std::string name = as_it_stands ? unchanging_file_uri(path) : path.string();
  const int flags = as_it_stands ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI
                                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(name.c_str(), &connection->db, flags, nullptr);
  Database db(std::move(connection));
  sqlite3* raw = db.handle();
  if (rc != SQLITE_OK) return db.error(rc, "cannot open the machine database");
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // Outside a KeepMachineDatabaseOpen scope every call opens and closes its own connection.
  // Without this, each close by the last connection would copy the log back into the file and
  // sync it, which costs milliseconds per call; the log is copied back by the automatic
  // checkpoints of later commits instead.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The journal mode is read from the file header, so this is also where a file that is not a
  // database shows itself. A file SQLite could open for reading only is read as it is: nothing
  // is created in it.
  for (std::string_view setup : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                                 "PRAGMA foreign_keys=ON"}) {
    if (as_it_stands && setup.starts_with("PRAGMA journal_mode")) continue;
    if (Status done = db.exec_patiently(setup); !done) return done.error();
  }
  Result<bool> used = db.has_table("schema_versions");
  if (!used) return used.error();
  db.connection_->new_file = !*used;
  if (!*used && !db.read_only()) {
    if (Status made = db.exec_patiently(kVersionsTable); !made) return made.error();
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
    const int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, nullptr);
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
  const std::filesystem::path path = (*machine)->db_path();
  ConnectionCache* cache = ConnectionCache::of_thread();
  std::shared_ptr<Connection> kept = cache ? cache->take(path) : nullptr;
  Result<Database> db = kept ? Result<Database>(Database(std::move(kept))) : open(path);
  if (!db) return db.error();
  Connection& connection = *db->connection_;
  if (!connection.ready_parts.contains(part.name)) {
    if (Status ready = bring_part_up(*db, part, **machine); !ready) return ready.error();
    connection.ready_parts.emplace(part.name);
  }
  if (auto refused = connection.refused_writes.find(part.name);
      refused != connection.refused_writes.end()) {
    db->refused_writes_ = refused->second;
  }
  if (cache && !connection.kept) cache->keep(db->connection_);
  return db;
}

Result<Statement> Database::prepare(std::string_view sql) {
  auto& kept = connection_->statements;
  auto found = connection_->kept ? kept.find(sql) : kept.end();
  if (found != kept.end() && !found->second.in_use) {
    found->second.in_use = true;
    return Statement(handle(), found->second.stmt, &connection_->path, &found->second.in_use);
  }
  const bool keep = connection_->kept && found == kept.end() &&
                    kept.size() < Connection::kMaxKeptStatements;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(handle(), sql.data(), static_cast<int>(sql.size()),
                                    keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error(rc, "cannot prepare a query");
  }
  if (!keep) return Statement(handle(), stmt, &connection_->path);
  auto& slot = kept.emplace(std::string(sql), Connection::KeptStatement{stmt, true}).first->second;
  return Statement(handle(), stmt, &connection_->path, &slot.in_use);
}

Status Database::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(handle(), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error(rc, "cannot use the machine database");
  return {};
}

void Database::rollback() {
  // Nothing to do when SQLite has already rolled the transaction back itself.
  if (!sqlite3_get_autocommit(handle())) (void)exec("ROLLBACK");
}

void Database::refuse_writes(const SchemaPart& part, Error why) {
  connection_->refused_writes.insert_or_assign(std::string(part.name), std::move(why));
}

Status Database::ensure_temporary_schema(const SchemaPart& part) {
  // Each step's tables are made in the connection's own temporary schema; its other statements
  // (indexes, columns, copies) name those tables and follow them there.
  constexpr std::string_view kTable = "CREATE TABLE ";
  for (std::string_view step : part.steps) {
    std::string text(step);
    for (size_t at = text.find(kTable); at != std::string::npos;
         at = text.find(kTable, at + kTable.size())) {
      text.replace(at, kTable.size(), "CREATE TEMP TABLE ");
    }
    if (Status ran = exec(text); !ran) return ran;
  }
  return {};
}

bool Database::new_file() const { return connection_->new_file; }

bool Database::read_only() const { return sqlite3_db_readonly(handle(), "main") == 1; }

Result<bool> Database::has_table(std::string_view name) {
  Result<Statement> query =
      prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!query) return query.error();
  query->bind_text(1, name);
  return query->step();
}

Result<int64_t> Database::schema_version(std::string_view name) {
  // A file opened for reading only may never have had a part.
  Result<bool> versions = has_table("schema_versions");
  if (!versions || !*versions) return versions ? Result<int64_t>(0) : versions.error();
  Result<Statement> query = prepare("SELECT version FROM schema_versions WHERE name = ?1");
  if (!query) return query.error();
  query->bind_text(1, name);
  Result<bool> row = query->step();
  if (!row) return row.error();
  return *row ? query->column_int64(0) : 0;
}

Result<int64_t> Database::ensure_schema(const SchemaPart& part, std::optional<int64_t> up_to) {
  const auto wanted =
      std::min(static_cast<int64_t>(part.steps.size()), up_to.value_or(std::numeric_limits<int64_t>::max()));
  Result<int64_t> seen = schema_version(part.name);
  if (!seen || *seen >= wanted) return seen;
  return transaction(Access::Write, [&]() -> Result<int64_t> {
    // Another process may have brought the part up to date while this one waited for the lock.
    Result<int64_t> current = schema_version(part.name);
    if (!current) return current.error();
    for (int64_t step = *current; step < wanted; ++step) {
      if (Status ran = exec(part.steps[static_cast<size_t>(step)]); !ran) return ran.error();
    }
    Result<Statement> record = prepare(
        "INSERT INTO schema_versions (name, version) VALUES (?1, ?2)"
        " ON CONFLICT (name) DO UPDATE SET version = excluded.version");
    if (!record) return record.error();
    const int64_t version = std::max(wanted, *current);
    record->bind_text(1, part.name).bind(2, version);
    if (Status recorded = record->run(); !recorded) return recorded.error();
    return version;
  });
}

}  // namespace platform::db

namespace platform {

KeepMachineDatabaseOpen::KeepMachineDatabaseOpen() { db::ConnectionCache::enter(); }

KeepMachineDatabaseOpen::~KeepMachineDatabaseOpen() { db::ConnectionCache::leave(); }

}  // namespace platform
