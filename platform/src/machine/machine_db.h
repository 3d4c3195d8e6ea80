// machine.db: the one place that opens the machine's SQLite database. Every facility that keeps
// tables there (registry, services, firewall, windows, packages) opens it through Database and
// brings its own part of the schema up to date with ensure_schema.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::db {

// One facility's part of the schema. Step i brings the part from version i to version i + 1;
// shipped steps are never edited, only new ones appended. The versions live in the table
// schema_versions (name, version).
struct SchemaPart {
  std::string_view name;                    // "registry"
  std::span<const std::string_view> steps;  // SQL scripts, fixed text only
  std::string_view shown = {};              // in messages ("package store"); else the name
  // The oldest version of the part this build's code works with as it stands (its reads, and
  // its writes that check the version themselves); 0: only the part's own version. A part the
  // machine's system programs cannot follow is left at such a version (system_program_schemas.h).
  int64_t usable_from = 0;
};

// A prepared statement. Values are always bound, never written into the SQL text.
class Statement {
 public:
  Statement& bind(int index, int64_t value);
  Statement& bind_text(int index, std::string_view text);
  Statement& bind_blob(int index, std::string_view bytes);
  Statement& bind_null(int index);

  // true when a row is ready, false when the statement has finished.
  Result<bool> step();
  // Steps to the end, for statements that return no rows.
  Status run();
  // Makes the statement ready to run again with new bindings.
  void reset();

  int64_t column_int64(int column) const;
  std::string column_text(int column) const;
  std::string column_blob(int column) const;
  bool column_is_null(int column) const;

 private:
  friend class Database;
  // Finalizes the statement, or, for one its connection keeps (`in_use` set), resets it and
  // hands it back.
  struct Finalizer {
    bool* in_use = nullptr;
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt, const std::filesystem::path* path,
            bool* kept_in_use = nullptr);
  void note_bind(int rc);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  const std::filesystem::path* path_;
  int bind_error_ = 0;
};

enum class Access { Read, Write };

// An open SQLite connection and what is known about it (machine_db.cpp).
struct Connection;

class Database {
 public:
  // Opens (creating it when missing) the database file at `path`: write-ahead log, a busy
  // time-out of 10 seconds, foreign keys on. A file that is not a database or is damaged is an
  // Error with code 1009. A file that cannot be written is opened for reading (read_only()); in
  // a folder that cannot be written either, and without a log of changes beside it, it is read
  // as it stands.
  static Result<Database> open(const std::filesystem::path& path);
  // The current machine's machine.db with `part` of the schema in place, at the version the
  // machine's system programs can follow (system_program_schemas.h). A file that cannot be
  // written is opened for reading: its parts are used as they are, and a write fails with 19
  // (ERROR_WRITE_PROTECT), as on a read-only medium. Inside a
  // KeepMachineDatabaseOpen scope of the calling thread this is the thread's open connection
  // when it is free and still for the same file, so a run of calls opens the file once.
  static Result<Database> open_machine(const SchemaPart& part);

  // Runs the steps of `part` that this database has not seen yet, up to version `up_to` (all of
  // them without it), in one write transaction, so that two processes opening a new machine.db
  // at once create the tables once. Returns the part's version in the file afterwards: more than
  // the steps of `part` when a newer build wrote it.
  Result<int64_t> ensure_schema(const SchemaPart& part,
                                std::optional<int64_t> up_to = std::nullopt);

  // Makes every write of `part` through this connection fail with `why` (a Database that
  // open_machine hands out for the part refuses its write transactions), where its reads still
  // serve.
  void refuse_writes(const SchemaPart& part, Error why);

  // Makes `part` as its steps make it, for this connection alone (its temporary schema), where a
  // file that can only be read never had it: its reads then find it empty.
  Status ensure_temporary_schema(const SchemaPart& part);

  // The version of part `name` in the file; 0 when the part is not there.
  Result<int64_t> schema_version(std::string_view name);
  // Whether the file has a table of that name.
  Result<bool> has_table(std::string_view name);
  // Whether the file could be opened for reading only.
  bool read_only() const;
  // Whether the file had no parts when this connection opened it: a machine.db no build has used.
  bool new_file() const;

  // A kept connection (see open_machine) prepares each SQL text once and hands the statement out
  // again, reset, once the previous Statement for it has gone.
  Result<Statement> prepare(std::string_view sql);
  // Fixed SQL only (schema, transaction control); outside input always goes through prepare.
  Status exec(std::string_view sql);

  // Runs `body` in a transaction and commits it when `body` succeeds, rolls it back otherwise.
  // Writers begin with BEGIN IMMEDIATE: they take the write lock up front and wait on the busy
  // time-out, instead of failing later when a read lock cannot be upgraded. A writer on a file
  // opened for reading only fails at once with write_protected().
  template <class Body>
  auto transaction(Access access, Body&& body) -> decltype(body()) {
    using R = decltype(body());
    if (access == Access::Write && refused_writes_) return R(*refused_writes_);
    if (access == Access::Write && read_only()) return R(write_protected());
    if (Status begun = exec(access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN"); !begun) {
      return R(begun.error());
    }
    R result = body();
    if (!result.ok()) {
      rollback();
      return result;
    }
    if (Status committed = exec("COMMIT"); !committed) {
      rollback();
      return R(committed.error());
    }
    return result;
  }

  Database(Database&& other) noexcept = default;
  Database& operator=(Database&& other) noexcept;
  ~Database();

  const std::filesystem::path& path() const;

  // An Error for a failed SQLite call, with the database's own message.
  Error error(int rc, std::string_view context) const;
  // The Error 19 (ERROR_WRITE_PROTECT) of a write to a file opened for reading only.
  Error write_protected() const;

 private:
  explicit Database(std::shared_ptr<Connection> connection);
  enum class Opening { ReadWrite, AsItStands };
  static Result<Database> open_as(const std::filesystem::path& path, Opening opening);
  sqlite3* handle() const;
  Status exec_patiently(std::string_view sql);
  void rollback();
  // Hands a connection of the thread's cache back to it; closes any other one.
  void release();

  // Held by pointer, with the file's path, so that statements can name the file in their
  // errors after a move and a cached connection outlives this object.
  std::shared_ptr<Connection> connection_;
  // Set by open_machine for a part whose writes the connection refuses.
  std::optional<Error> refused_writes_;
};

// What the thread cache compares to tell that machine.db is still the file it opened and that no
// other hand rewrote it: the file's identity, size and last change.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path`; nullopt when it cannot be read (missing file, ...).
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// Whether this process may write the file `path`, or make files in the folder `path`, as the
// user it runs as (the mode, and an immutable file or folder, decide).
bool may_write(const std::filesystem::path& path);

// The Win32 error number for a SQLite result code: 1009 for a file that is not a database or is
// damaged, 170 when the database stays busy, 112 when the disk is full, 19 for a file that cannot
// be written, 5 without permission.
uint32_t win32_code(int sqlite_rc);

}  // namespace platform::db
