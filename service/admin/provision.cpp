// setup-provisioned-user: what a provisioned user does on their own between
// the administrator's `zu create user` and `zu confirm user`: choose a master
// password and secret key, make an own keyset, and register again for sign-in.
// The user then waits in state "4" for the administrator to hand over the keys.
#include "api/provision.hpp"

#include <cstdio>

#include "admin/admin.hpp"
#include "admin/users.hpp"
#include "crypto/jwk/rsa.hpp"
#include "json/json.hpp"
#include "store/transfers.hpp"
#include "store/users.hpp"
#include "store/vaults.hpp"

namespace zu::service::admin {

// Checks that the user's transfer is in the started state, asks for a master password and derives
// new secrets. In one transaction it then writes the sign-in values and public key into the user
// row, adds a keyset wrapped by the master password, moves the transfer to ready and records a
// "setup" event. Finally it prints the sign-in details, the secret key among them, as one JSON
// line.
Result<int> SetupProvisionedUser(const cli::Options& o) {
  auto iterations = o.GetInt("iterations", 100000, 1, 100000000);
  if (!iterations) return std::unexpected(iterations.error());
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto user = store::RequireUser(db, o.Get("email"));
  if (!user) return std::unexpected(user.error());
  auto transfer = store::FindTransfer(db, user->id);
  if (!transfer) return std::unexpected(transfer.error());
  // Checked before the password prompt, so a user who cannot set up is never asked for a password;
  // a missing transfer and a transfer in any other state fail alike.
  if (!*transfer || (*transfer)->state != store::kTransferStarted) {
    return Fail(user->email + " is not waiting to set up a provisioned account");
  }
  auto password = ReadLine("master password");
  if (!password) return std::unexpected(password.error());
  // The user's own secrets, as the user's client would derive them.
  auto secrets = NewUserSecrets(user->email, *password, *iterations, *iterations);
  if (!secrets) return std::unexpected(secrets.error());
  // The public key is kept as JSON text in pub_key, next to the sign-in values derived from the
  // same secrets.
  std::string pub_key = json::Write(crypto::jwk::PubKeyMsgFromPubKey(secrets->master.KeyPair).ToRecord());

  std::string url;
  auto stored = db::InTransaction(db, [&]() -> Status {
    // Read again inside the transaction because another run may have finished setup after the
    // first check; without this, a second run would overwrite the first run's values and insert a
    // second keyset.
    auto again = store::FindTransfer(db, user->id);
    if (!again) return std::unexpected(again.error());
    if (!*again || (*again)->state != store::kTransferStarted) return Fail(user->email + " was set up meanwhile");
    auto st = db.Prepare("SELECT url FROM accounts WHERE id = ?");
    if (!st) return std::unexpected(st.error());
    st->Bind(1, user->account_id);
    // A failed step and a step that finds no row are both reported as a missing account.
    if (auto row = st->Step(); !row || !*row) return Fail("the account of " + user->email + " is missing");
    // url is captured here but printed only after the transaction has succeeded.
    url = st->Text(0);
    // The ten placeholders are bound by number below, the last one being the user id in the WHERE
    // clause, so the columns and bind numbers must stay in step.
    auto done = Exec(db,
                     "UPDATE users SET state = '4', account_key_format = ?, account_key_uuid = ?, srp_method = ?, "
                     "srp_alg = ?, srp_iterations = ?, srp_salt = ?, srp_verifier = ?, pub_key = ?, updated_at = ? "
                     "WHERE id = ?",
                     [&](db::Stmt& s) {
                       s.Bind(1, secrets->accountKey->Format()).Bind(2, secrets->accountKey->UUID());
                       s.Bind(3, secrets->auth.Method).Bind(4, secrets->auth.AlgString);
                       s.Bind(5, static_cast<int64_t>(secrets->auth.Iterations)).Bind(6, secrets->auth.Salt);
                       s.Bind(7, secrets->verifierHex).Bind(8, pub_key).Bind(9, store::NowMs()).Bind(10, user->id);
                     });
    if (!done) return done;
    done = Exec(db, "INSERT INTO keysets(user_id, uuid, encrypted_by, body) VALUES(?, ?, 'mp', ?)", [&](db::Stmt& s) {
      s.Bind(1, user->id).Bind(2, secrets->master.KID).Bind(3, json::Write(secrets->wrappedMaster.ToRecord()));
    });
    if (!done) return done;
    // Every earlier step returns as soon as it fails, so the transfer reaches ready only after the
    // user row and the keyset were both written.
    if (auto s = store::SetTransferState(db, user->id, store::kTransferReady); !s) return s;
    return store::AddEvent(db, user->account_id, store::Event{user->uuid, "setup", "user", user->uuid, "", ""});
  });
  if (!stored) return std::unexpected(stored.error());

  json::Record out;
  out["url"] = url;
  out["email"] = user->email;
  // The secret key's full text is printed here, while the user row receives only its format and
  // UUID.
  out["secretKey"] = secrets->accountKey->String();
  out["userUuid"] = user->uuid;
  out["accountUuid"] = user->account_uuid;
  std::fputs((json::Write(out) + "\n").c_str(), stdout);
  return 0;
}

}  // namespace zu::service::admin

namespace zu::service::admin {

// Overwrites the user's state with any short text and does not check it against known states: "4"
// passes, while an empty value, "a b" or a 17-character value fails.
Result<int> SetUserState(const cli::Options& o) {
  std::string state = o.Get("state");
  if (state.empty() || state.size() > 16 || state.find_first_of(" \t\r\n\"\\") != std::string::npos) {
    return Fail("--state must be a short text without blanks");
  }
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto user = store::RequireUser(db, o.Get("email"));
  if (!user) return std::unexpected(user.error());
  auto done = db::InTransaction(db, [&]() -> Status {
    return Exec(db, "UPDATE users SET state = ?, updated_at = ? WHERE id = ?",
                [&](db::Stmt& s) { s.Bind(1, state).Bind(2, store::NowMs()).Bind(3, user->id); });
  });
  if (!done) return std::unexpected(done.error());
  return 0;
}

}  // namespace zu::service::admin

namespace zu::service::admin {

// Prints the text that api::TransferableKeysText builds for the user's transfer, whatever state
// that transfer is in; the only case refused here is a user with no transfer row.
Result<int> TransferKeys(const cli::Options& o) {
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto user = store::RequireUser(db, o.Get("email"));
  if (!user) return std::unexpected(user.error());
  auto transfer = store::FindTransfer(db, user->id);
  if (!transfer) return std::unexpected(transfer.error());
  if (!*transfer) return Fail(user->email + " is not being provisioned");
  auto keys = api::TransferableKeysText(db, user->id, **transfer);
  // Only the error's message is carried over into the failure.
  if (!keys) return Fail(keys.error().message);
  std::fputs((*keys + "\n").c_str(), stdout);
  return 0;
}

}  // namespace zu::service::admin
