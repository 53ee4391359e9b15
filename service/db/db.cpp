#include "db/db.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "db/schema.hpp"

namespace zu::service::db {

namespace {

std::string SqliteMessage(sqlite3* db, int rc) {
  if (db != nullptr) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

// The database holds session keys and second-factor secrets: a new file is
// created 0600 (SQLite gives its WAL companions the same mode), in a
// directory that only its owner can enter when we create that directory.
// An existing file is never opened outside SQLite: closing any descriptor of
// it would drop the locks SQLite holds on it in this process.
Status PrepareDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path() && !std::filesystem::exists(p.parent_path(), ec)) {
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return Fail("cannot create directory " + p.parent_path().string() + ": " + ec.message());
    std::filesystem::permissions(p.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  return {};
}

}  // namespace

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (!db_->KeepIdle(stmt_)) sqlite3_finalize(stmt_);
}

Stmt& Stmt::Bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_error_) bind_error_ = Fail(db_->LastError("bind"));
  return *this;
}

Stmt& Stmt::Bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_) bind_error_ = Fail(db_->LastError("bind"));
  return *this;
}

Stmt& Stmt::Bind(int index, const Bytes& blob) {
  int rc = sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_error_) bind_error_ = Fail(db_->LastError("bind"));
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && bind_error_) bind_error_ = Fail(db_->LastError("bind"));
  return *this;
}

Stmt& Stmt::Bind(int index, const std::optional<std::string>& text) {
  return text ? Bind(index, std::string_view(*text)) : BindNull(index);
}

Result<bool> Stmt::Step() {
  if (!bind_error_) return std::unexpected(bind_error_.error());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(db_->LastError("query"));
}

Status Stmt::Run() {
  for (;;) {
    auto more = Step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

bool Stmt::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Stmt::Text(int column) const { return std::string(TextView(column)); }

std::string_view Stmt::TextView(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

int64_t Stmt::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

Bytes Stmt::Blob(int column) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? Bytes() : Bytes(p, p + n);
}

Result<Db> Db::Open(const std::string& path) {
  if (path.empty()) return Fail("missing --db FILE");
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  if (!exists) {
    if (auto st = PrepareDirectory(path); !st) return std::unexpected(st.error());
  }
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
  // SQLite creates the file on first use, below; until then new files get 0600.
  struct MaskGuard {
    bool active;
    mode_t old;
    ~MaskGuard() {
      if (active) ::umask(old);
    }
  } mask{!exists, exists ? mode_t{0} : ::umask(077)};
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open database " + path + ": " + SqliteMessage(handle, rc);
    sqlite3_close(handle);
    return Fail(msg);
  }
  Db db(handle, path);
  sqlite3_busy_timeout(handle, 10000);
  // Item lists read every page of a vault's items. Each connection's page
  // cache is emptied whenever another one writes (every request records its
  // session's use), so the file is read through a memory map instead of
  // being copied in page by page again.
  if (auto st = db.Exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; "
                        "PRAGMA cache_size=-16384; PRAGMA mmap_size=1073741824;");
      !st) {
    return std::unexpected(st.error());
  }
  if (auto st = db.Migrate(); !st) return std::unexpected(st.error());
  return db;
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    Close();
    db_ = std::exchange(o.db_, nullptr);
    path_ = std::move(o.path_);
    idle_ = std::exchange(o.idle_, {});
  }
  return *this;
}

Db::~Db() { Close(); }

void Db::Close() {
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

bool Db::KeepIdle(sqlite3_stmt* stmt) {
  const char* sql = sqlite3_sql(stmt);
  if (sql == nullptr || db_ == nullptr) return false;
  try {
    return idle_.try_emplace(sql, stmt).second;
  } catch (...) {
    return false;
  }
}

Result<Stmt> Db::Prepare(std::string_view sql) {
  // An idle statement of the same text is taken out while in use, so the same
  // text may be run twice at once (each gets a statement of its own).
  if (auto it = idle_.find(std::string(sql)); it != idle_.end()) {
    sqlite3_stmt* stmt = it->second;
    idle_.erase(it);
    return Stmt(this, stmt);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(LastError("prepare"));
  return Stmt(this, stmt);
}

Status Db::Exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return Fail("database: " + msg);
  }
  return {};
}

int64_t Db::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int64_t Db::Changes() const { return sqlite3_changes64(db_); }

Error Db::LastError(std::string_view what) const {
  return Error("database " + std::string(what) + ": " + sqlite3_errmsg(db_));
}

// Every request begins and ends a transaction: kept statements spare parsing
// the text each time.
Status Db::Begin() { return RunKept("BEGIN IMMEDIATE"); }
Status Db::Commit() { return RunKept("COMMIT"); }

Status Db::RunKept(std::string_view sql) {
  auto st = Prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto done = st->Run(); !done) return Fail("database: " + std::string(sqlite3_errmsg(db_)));
  return {};
}
void Db::Rollback() {
  if (!sqlite3_get_autocommit(db_)) (void)Exec("ROLLBACK");
}
Status Db::Savepoint(std::string_view name) { return Exec("SAVEPOINT " + std::string(name)); }
Status Db::Release(std::string_view name) { return Exec("RELEASE " + std::string(name)); }
void Db::RollbackTo(std::string_view name) {
  (void)Exec("ROLLBACK TO " + std::string(name));
  (void)Exec("RELEASE " + std::string(name));
}

Result<std::optional<std::string>> Db::GetMeta(std::string_view key) {
  auto st = Prepare("SELECT value FROM meta WHERE key = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, key);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->Text(0));
}

Status Db::SetMeta(std::string_view key, std::string_view value) {
  auto st = Prepare("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  return st->Bind(1, key).Bind(2, value).Run();
}

Status Db::DeleteMeta(std::string_view key) {
  auto st = Prepare("DELETE FROM meta WHERE key = ?");
  if (!st) return std::unexpected(st.error());
  return st->Bind(1, key).Run();
}

Status Db::Migrate() {
  auto current = UserVersion();
  if (!current) return std::unexpected(current.error());
  const auto& steps = Migrations();
  int target = static_cast<int>(steps.size());
  if (*current > target) {
    return Fail("database " + path_ + " has schema version " + std::to_string(*current) +
                ", newer than this zu-service understands (" + std::to_string(target) + ")");
  }
  if (*current == target) return {};
  // Migrations run in one exclusive transaction; a second process opening the
  // same new file waits for it and then finds the schema in place.
  if (auto st = Exec("BEGIN EXCLUSIVE"); !st) return st;
  current = UserVersion();
  if (!current) {
    Rollback();
    return std::unexpected(current.error());
  }
  for (int v = *current; v < target; ++v) {
    if (auto st = Exec(steps[static_cast<size_t>(v)]); !st) {
      Rollback();
      return Fail("database migration to schema version " + std::to_string(v + 1) + " failed: " + st.error().Message());
    }
  }
  if (auto st = Exec("PRAGMA user_version = " + std::to_string(target)); !st) {
    Rollback();
    return st;
  }
  return Commit();
}

// The statement is reset before this returns: left open, it would hold a read
// transaction across BEGIN EXCLUSIVE, where SQLite's busy wait does not apply and
// a second process opening the same new file would fail with "database is locked".
Result<int> Db::UserVersion() {
  auto version = Prepare("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  auto row = version->Step();
  if (!row) return std::unexpected(row.error());
  return static_cast<int>(version->Int(0));
}

int SchemaVersion() { return static_cast<int>(Migrations().size()); }

}  // namespace zu::service::db
