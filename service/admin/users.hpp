#pragma once
// What the admin commands that make users share: reading a secret line from
// standard input, running one statement, new identifiers, and a new user's
// secrets derived the way the user's own client derives them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crypto/account_key.hpp"
#include "crypto/keyset.hpp"
#include "crypto/user_auth.hpp"
#include "db/db.hpp"
#include "error/error.hpp"
#include "server/model/keyset.hpp"

namespace zu::service::admin {

inline constexpr const char* kSrpMethod = "SRPg-4096";
inline constexpr const char* kDerivation = "PBES2g-HS256";

// One line of standard input without its line break; `what` names it in errors.
Result<std::string> ReadLine(const char* what);

// Prepares `sql`, binds with `bind` and runs it.
Status Exec(db::Db& db, std::string_view sql, const std::function<void(db::Stmt&)>& bind);

// A new short UUID in upper case, as user and account identifiers are.
Result<std::string> UpperShortUUID();

// Fails when a user with this e-mail address exists (in any account).
Status RefuseTakenEmail(db::Db& db, const std::string& email);

// A new user's secrets: a new A3 account key, the SRP record and verifier,
// and the master keyset wrapped by the MUK with its own salt and count.
struct UserSecrets {
  crypto::AccountKeyPtr accountKey;
  crypto::UserAuth auth;
  std::string verifierHex;
  crypto::KeySet master;
  server::model::EncryptedKeySet wrappedMaster;
};
// The password is wiped once used.
Result<UserSecrets> NewUserSecrets(const std::string& email, std::string& password, int64_t srpIterations,
                                   int64_t mukIterations);

// Stores an active regular user of the account with those secrets and the
// master keyset; returns the user's row ID.
Result<int64_t> InsertUser(db::Db& db, int64_t accountID, const std::string& uuid, const std::string& email,
                           const std::string& firstName, const std::string& lastName, const UserSecrets& secrets,
                           int64_t now);

}  // namespace zu::service::admin
