#pragma once
// Uploaded files: encrypted bytes the service cannot read, kept one file
// each in a folder beside the database, with a row that names the account
// they belong to and the key that signs items' references to them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"

namespace zu::service::store {

struct FileRow {
  int64_t id = 0;
  std::string uuid;  // the file's identifier, also its name in the folder
  int64_t account_id = 0;
  int64_t size = 0;
  std::string signing_key;  // JSON of the key; empty for a file fetched by its identifier alone
};

// The largest upload accepted unless set-file-limit says otherwise.
inline constexpr int64_t kDefaultFileLimit = int64_t{1} << 30;
// The current limit (the meta setting "file_limit", else the default).
Result<int64_t> FileLimit(db::Db& db);

// Stores the bytes under a new identifier (written to a temporary name,
// synced, then renamed) and adds its row. When the row cannot be added the
// stored bytes are removed again.
Result<FileRow> AddFile(db::Db& db, int64_t account_id, std::optional<int64_t> user_id, std::string_view bytes,
                        const std::string& signing_key);

Result<std::optional<FileRow>> FindFile(db::Db& db, const std::string& uuid);
// The stored bytes of a file.
Result<std::string> ReadFileBytes(db::Db& db, const FileRow& file);

}  // namespace zu::service::store
