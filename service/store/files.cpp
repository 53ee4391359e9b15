/*
 * Stores uploaded bytes as one file per identifier in a folder named after the database path, with
 * a matching row in the files table. AddFile writes the bytes before inserting the row and deletes
 * them again if the row cannot be stored, so a failed upload leaves neither behind. FindFile and
 * ReadFileBytes then fetch a row by identifier and read the bytes under that same name.
 */
#include "store/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/atomic_file.hpp"
#include "keys/keys.hpp"
#include "store/users.hpp"

namespace zu::service::store {

namespace {

// "<database>-files", created on first use, readable by the service only.
Result<std::filesystem::path> FilesDir(db::Db& db, bool create) {
  std::filesystem::path dir = db.Path() + "-files";
  // EEXIST is accepted, so every upload after the first reuses the folder; with create false no
  // directory call is made and the path is only computed.
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("mkdir " + dir.string() + ": " + std::strerror(errno));
  }
  return dir;
}

FileRow ReadRow(const db::Stmt& st) { return FileRow{st.Int(0), st.Text(1), st.Int(2), st.Int(3), st.Text(4)}; }

}  // namespace

Result<int64_t> FileLimit(db::Db& db) {
  auto value = db.GetMeta("file_limit");
  if (!value) return std::unexpected(value.error());
  // A missing setting yields the default, 1 << 30 bytes.
  if (!*value) return kDefaultFileLimit;
  try {
    // A value such as "abc" makes stoll throw, which becomes an error naming the stored text.
    return static_cast<int64_t>(std::stoll(**value));
  } catch (const std::exception&) {
    return Fail("the stored file limit is not a number: " + **value);
  }
}

Result<FileRow> AddFile(db::Db& db, int64_t account_id, std::optional<int64_t> user_id, std::string_view bytes,
                        const std::string& signing_key) {
  auto uuid = keys::NewShortUUID();
  if (!uuid) return std::unexpected(uuid.error());
  auto dir = FilesDir(db, true);
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path path = *dir / *uuid;
  if (auto st = config::WriteFileAtomic(path, bytes); !st) return std::unexpected(st.error());

  auto insert = db.Prepare(
      "INSERT INTO files(uuid, account_id, user_id, size, signing_key, created_at) VALUES(?, ?, ?, ?, ?, ?)");
  // A failed prepare is carried into stored, so the removal below runs for it too.
  Status stored = insert ? Status{} : Status(std::unexpected(insert.error()));
  if (stored) {
    insert->Bind(1, *uuid).Bind(2, account_id).Bind(4, static_cast<int64_t>(bytes.size())).Bind(5, signing_key);
    if (user_id) {
      insert->Bind(3, *user_id);
    } else {
      insert->BindNull(3);
    }
    insert->Bind(6, NowMs());
    stored = insert->Run();
  }
  if (!stored) {
    // The error_code form of remove neither throws on a failing removal nor replaces the insert's
    // error.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(stored.error());
  }
  return FileRow{db.LastInsertId(), *uuid, account_id, static_cast<int64_t>(bytes.size()), signing_key};
}

Result<std::optional<FileRow>> FindFile(db::Db& db, const std::string& uuid) {
  auto st = db.Prepare("SELECT id, uuid, account_id, size, signing_key FROM files WHERE uuid = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, uuid);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<FileRow>();
  return std::optional<FileRow>(ReadRow(*st));
}

Result<std::string> ReadFileBytes(db::Db& db, const FileRow& file) {
  auto dir = FilesDir(db, false);
  if (!dir) return std::unexpected(dir.error());
  return config::ReadWholeFile(*dir / file.uuid, config::Follow::kNo);
}

}  // namespace zu::service::store
