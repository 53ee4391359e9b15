#pragma once
// SQLite storage of zu-service. One Db per thread (connections are not shared
// between threads); WAL mode and a busy timeout let the serving threads and the
// admin commands work on the same file at once.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::service::db {

class Db;

// A prepared statement. Bind parameters by position (1-based), then Step()
// through the rows. Column readers take 0-based indexes.
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& Bind(int index, std::string_view text);
  Stmt& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Stmt& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Stmt& Bind(int index, int64_t value);
  Stmt& Bind(int index, int value) { return Bind(index, static_cast<int64_t>(value)); }
  Stmt& Bind(int index, const Bytes& blob);
  Stmt& BindNull(int index);
  // Binds a text, or NULL when absent.
  Stmt& Bind(int index, const std::optional<std::string>& text);

  // Advances to the next row: true when a row is available, false when done.
  Result<bool> Step();
  // Runs the statement to its end (for writes).
  Status Run();

  bool IsNull(int column) const;
  std::string Text(int column) const;
  // The text without a copy, valid until the next Step.
  std::string_view TextView(int column) const;
  int64_t Int(int column) const;
  Bytes Blob(int column) const;

 private:
  friend class Db;
  Stmt(Db* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Db* db_;
  sqlite3_stmt* stmt_;
  Status bind_error_;
};

class Db {
 public:
  // Opens (creating when missing, with permissions 0600) and brings the schema
  // up to date.
  static Result<Db> Open(const std::string& path);

  Db(Db&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), path_(std::move(o.path_)), idle_(std::exchange(o.idle_, {})) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  ~Db();

  Result<Stmt> Prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  Status Exec(std::string_view sql);
  int64_t LastInsertId() const;
  int64_t Changes() const;
  const std::string& Path() const { return path_; }

  // The error text of the last failed call, prefixed with what was attempted.
  Error LastError(std::string_view what) const;

  // Write transactions are taken immediately, so two writers never deadlock
  // on an upgrade from read to write.
  Status Begin();
  Status Commit();
  void Rollback();
  Status Savepoint(std::string_view name);
  Status Release(std::string_view name);
  void RollbackTo(std::string_view name);

  // A value in the meta table (service-wide settings).
  Result<std::optional<std::string>> GetMeta(std::string_view key);
  Status SetMeta(std::string_view key, std::string_view value);
  Status DeleteMeta(std::string_view key);

 private:
  friend class Stmt;
  Db(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  Status Migrate();
  Result<int> UserVersion();
  // Runs a statement without parameters or rows, prepared once.
  Status RunKept(std::string_view sql);
  // Takes back a statement that is done with; false when one of the same text
  // is already kept (the caller then finalizes it).
  bool KeepIdle(sqlite3_stmt* stmt);
  void Close();
  sqlite3* db_;
  std::string path_;
  // Prepared statements not in use, by their text: every request runs the
  // same few, and preparing them anew cost as much as running them.
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

// Runs fn inside one write transaction: committed when fn succeeds, rolled
// back otherwise.
template <class F>
auto InTransaction(Db& db, F&& fn) -> decltype(fn()) {
  if (auto st = db.Begin(); !st) return std::unexpected(st.error());
  auto result = fn();
  if (!result) {
    db.Rollback();
    return result;
  }
  if (auto st = db.Commit(); !st) {
    db.Rollback();
    return std::unexpected(st.error());
  }
  return result;
}

// Schema version this build writes; older files are migrated on open, newer
// ones are refused.
int SchemaVersion();

}  // namespace zu::service::db
