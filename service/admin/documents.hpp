#pragma once
// Document items made the way a client makes them: the file encrypted with
// a new key of its own and stored, and the item describing it.
#include <optional>
#include <string>

#include "db/db.hpp"
#include "json/json.hpp"
#include "store/users.hpp"

namespace zu::service::admin {

struct DocumentSpec {
  std::string file_name;  // without directories
  std::string content;    // the file, unencrypted
  std::string title;      // default: the file name
  std::vector<std::string> tags;
  bool trashed = false;
  // A file without a signing key: fetched by its identifier alone (V1).
  bool unsigned_file = false;
  // The integrity hash written in the standard Base64 alphabet with padding,
  // as some clients store it.
  bool standard_hash = false;
};

// Encrypts and stores the file for the user's account; answers the item as
// ItemWritesFromJson takes it (template "006", the document record as its
// details).
Result<json::Value> StoreDocument(db::Db& db, const store::User& owner, DocumentSpec spec);

}  // namespace zu::service::admin
