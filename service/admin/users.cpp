/*
 * Helpers for the admin commands that create users, run in a fixed order. RefuseTakenEmail checks
 * the address first. NewUserSecrets then builds the user's secrets: an account key, an SRP salt
 * and verifier, and a separate MUK salt from which the MUK is derived. The MUK wraps a new master
 * keyset, and the password is wiped after its last use. InsertUser writes the user row and then
 * the wrapped master keyset under that user's new row ID, so it needs the UserSecrets that
 * NewUserSecrets returned.
 */
#include "admin/users.hpp"

#include <cctype>
#include <iostream>

#include "base64/base64.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/muk.hpp"
#include "crypto/primitives.hpp"
#include "crypto/srp.hpp"
#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "store/users.hpp"

namespace zu::service::admin {

Result<std::string> ReadLine(const char* what) {
  std::string line;
  // getline fails at end of input, so an operator who pipes nothing gets the "no ..." error
  // instead of an empty secret.
  if (!std::getline(std::cin, line)) return Fail(std::string("no ") + what + " on standard input");
  // A trailing carriage return from CRLF input is dropped so that the same password typed on
  // either kind of terminal derives the same keys.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // This is checked after the strip, so a line holding only "\r" is refused as empty too.
  if (line.empty()) return Fail(std::string("the ") + what + " must not be empty");
  return line;
}

Status Exec(db::Db& db, std::string_view sql, const std::function<void(db::Stmt&)>& bind) {
  // A prepare error is returned before `bind` runs, so `bind` only ever sees a prepared statement.
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  return st->Run();
}

Result<std::string> UpperShortUUID() {
  auto id = keys::NewShortUUID();
  if (!id) return id;
  // Each char is cast to unsigned char before toupper, because passing a negative char is
  // undefined; "ab3x" becomes "AB3X".
  for (char& c : *id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

Status RefuseTakenEmail(db::Db& db, const std::string& email) {
  // The lookup result separates a database error, returned as is, from a found user, which is the
  // refusal.
  auto taken = store::FindUserByEmail(db, email);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return Fail("a user with the e-mail address " + email + " exists already");
  return {};
}

Result<UserSecrets> NewUserSecrets(const std::string& email, std::string& password, int64_t srpIterations,
                                   int64_t mukIterations) {
  UserSecrets out;
  auto account_key = crypto::NewAccountKey(crypto::AccountKeyFormat::A3);
  if (!account_key) return std::unexpected(account_key.error());
  out.accountKey = *account_key;
  // 16 random bytes are stored in the auth record as unpadded URL-safe base64, 22 characters.
  auto srp_salt = crypto::RandomBytes(16);
  if (!srp_salt) return std::unexpected(srp_salt.error());
  out.auth =
      crypto::UserAuth{kSrpMethod, kDerivation, static_cast<uint32_t>(srpIterations), base64::RawURLEncode(*srp_salt)};
  // The verifier depends on the salt and iteration count in `out.auth`, so the stored record must
  // be exactly this one or sign-in will not match.
  auto verifier = crypto::VerifierForEmailPasswordAccountKeyUserAuth(email, password, *out.accountKey, out.auth);
  if (!verifier) return std::unexpected(verifier.error());
  out.verifierHex = verifier->ToHex();
  // The MUK gets its own salt, so the MUK and the SRP verifier are not derived from the same
  // inputs.
  auto muk_salt = crypto::RandomBytes(16);
  if (!muk_salt) return std::unexpected(muk_salt.error());
  auto muk = crypto::ComputeMUK(kDerivation, email, password, *out.accountKey, *muk_salt,
                                static_cast<uint32_t>(mukIterations));
  // The password is wiped here, after its last use and before the MUK result is checked, so a
  // failed MUK derivation still clears it.
  crypto::Cleanse(password);
  if (!muk) return std::unexpected(muk.error());

  auto master = crypto::NewRandomKeySet();
  if (!master) return std::unexpected(master.error());
  // The key name "mp" matches the encrypted_by value that InsertUser stores for the master keyset
  // row.
  auto wrapped = server::model::EncryptKeySetWithSymmetricKey(*master, crypto::NewSymmetricKey("mp", *muk));
  crypto::Cleanse(*muk);
  if (!wrapped) return std::unexpected(wrapped.error());
  // The algorithm, count and salt are recorded on the wrapped key so that a client can derive the
  // MUK again from the password.
  wrapped->encSymKey.alg = kDerivation;
  wrapped->encSymKey.p2c = mukIterations;
  wrapped->encSymKey.p2s = base64::RawURLEncode(*muk_salt);
  out.master = std::move(*master);
  out.wrappedMaster = std::move(*wrapped);
  return out;
}

Result<int64_t> InsertUser(db::Db& db, int64_t accountID, const std::string& uuid, const std::string& email,
                           const std::string& firstName, const std::string& lastName, const UserSecrets& secrets,
                           int64_t now) {
  std::string pub_key = json::Write(crypto::jwk::PubKeyMsgFromPubKey(secrets.master.KeyPair).ToRecord());
  auto st = Exec(db,
                 "INSERT INTO users(account_id, uuid, email, email_key, first_name, last_name, state, type, "
                 "account_key_format, account_key_uuid, srp_method, srp_alg, srp_iterations, srp_salt, srp_verifier, "
                 "pub_key, created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, 'A', 'R', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 [&](db::Stmt& s) {
                   // Indexes follow the placeholders. state 'A' and type 'R' are literals in the
                   // SQL, so 16 values are bound.
                   s.Bind(1, accountID).Bind(2, uuid).Bind(3, email).Bind(4, store::EmailKey(email));
                   s.Bind(5, firstName).Bind(6, lastName).Bind(7, secrets.accountKey->Format());
                   s.Bind(8, secrets.accountKey->UUID()).Bind(9, secrets.auth.Method);
                   s.Bind(10, secrets.auth.AlgString).Bind(11, static_cast<int64_t>(secrets.auth.Iterations));
                   s.Bind(12, secrets.auth.Salt).Bind(13, secrets.verifierHex).Bind(14, pub_key);
                   s.Bind(15, now).Bind(16, now);
                 });
  if (!st) return std::unexpected(st.error());
  // The row ID is read right after the users insert, before the keysets insert replaces it.
  int64_t user_id = db.LastInsertId();
  st = Exec(db, "INSERT INTO keysets(user_id, uuid, encrypted_by, body) VALUES(?, ?, 'mp', ?)", [&](db::Stmt& s) {
    // The keyset's KID serves as its row uuid.
    s.Bind(1, user_id).Bind(2, secrets.master.KID).Bind(3, json::Write(secrets.wrappedMaster.ToRecord()));
  });
  if (!st) return std::unexpected(st.error());
  return user_id;
}

}  // namespace zu::service::admin
