// create-account: an account with its owner, keyed as the owner's client
// would key it. The password is used here only to derive the SRP verifier and
// the master unlock key; neither it nor any unwrapped key is stored.
#include <cstdio>
#include <iostream>

#include "admin/admin.hpp"
#include "admin/users.hpp"
#include "base64/base64.hpp"
#include "crypto/account_key.hpp"
#include "crypto/keyset.hpp"
#include "crypto/muk.hpp"
#include "crypto/primitives.hpp"
#include "crypto/srp.hpp"
#include "crypto/symmetric_key.hpp"
#include "crypto/user_auth.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "server/model/keyset.hpp"
#include "store/groups.hpp"
#include "store/users.hpp"

namespace zu::service::admin {

namespace {

// Default iteration count for --iterations; --muk-iterations falls back to whatever --iterations
// ends up being, so one option sets both. Either may be 1 to 100000000.
constexpr int64_t kDefaultIterations = 100000;

// A group as the account is created with it.
struct NewGroup {
  const char* type;
  const char* name;
  const char* description;
};
// Each entry becomes one user_groups row with a new random keyset of its own, and the owner joins
// every one of them. Only the group with type "O" gets permissions (see the binding of column 10).
constexpr NewGroup kGroups[] = {
    {"O", "Owners", "Account owners, who can manage everything in the account."},
    {"R", "Recovery", "Can recover the accounts of team members."},
    {"M", "Team Members", "Every member of the team."},
};

// Everything about one group that can be computed before the transaction starts, so the
// transaction itself only inserts rows. uuid is the group's row UUID, keyset_uuid is the new
// keyset's KID, and pub_key is the group's public key as PubKeyMsg JSON.
struct GroupKeys {
  NewGroup group;
  std::string uuid;
  std::string keyset_uuid;
  std::string keyset_body;  // wrapped for the owner
  std::string pub_key;
};

// Returns "" when the text is only whitespace. Otherwise it cuts from the first to the last
// non-whitespace character, so "  a b \n" becomes "a b".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string TrimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

// Validates the options, opens the database, and refuses a taken email before reading the
// password. It then derives the owner's secrets, builds the keysets of the three groups, and
// writes every row inside one transaction callback. On success it prints a JSON record to stdout
// and returns 0; any failing step returns its error instead.
Result<int> CreateAccount(const cli::Options& o) {
  // The comparison is true when both options or neither is given. Both cases are refused.
  if (o.Has("url") == o.Has("host")) return Fail("give exactly one of --url URL and --host HOST");
  std::string url = TrimSlashes(o.Has("url") ? o.Get("url") : "https://" + o.Get("host"));
  // rfind(prefix, 0) only matches at position 0, which makes it a starts-with test.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    return Fail("--url must begin with http:// or https://");
  }
  if (url.find_first_of(" \t\r\n\"\\") != std::string::npos) return Fail("--url is not an address: " + url);
  std::string email = Trim(o.Get("email"));
  // The trimmed email must be 1 to 320 characters long.
  if (email.empty() || email.size() > 320) return Fail("--email must not be empty");
  std::string type = o.Get("account-type", "B");
  if (type != "B" && type != "F" && type != "I" && type != "U") return Fail("--account-type must be B, F, I or U");
  auto iterations = o.GetInt("iterations", kDefaultIterations, 1, 100000000);
  if (!iterations) return std::unexpected(iterations.error());
  auto muk_iterations = o.GetInt("muk-iterations", *iterations, 1, 100000000);
  if (!muk_iterations) return std::unexpected(muk_iterations.error());
  std::string first = o.Get("first-name");
  std::string last = o.Get("last-name");
  std::string account_name = o.Get("account-name");
  // Fallback order for the account name: the given name, then the trimmed "first last", then the
  // email. With only --last-name Doe, the name is "Doe".
  if (account_name.empty()) account_name = Trim(first + " " + last);
  if (account_name.empty()) account_name = email;

  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  // Refuse a taken address before the slow key generation.
  if (auto st = RefuseTakenEmail(db, email); !st) return std::unexpected(st.error());

  // The password is read only after the email check, so a taken address fails without a prompt.
  auto password = ReadLine("master password");
  if (!password) return std::unexpected(password.error());
  // The owner's secrets, as the owner's client derives them.
  auto secrets = NewUserSecrets(email, *password, *iterations, *muk_iterations);
  if (!secrets) return std::unexpected(secrets.error());
  // This points into secrets, which lives until the function returns. The transaction lambda still
  // uses master->KID below.
  const crypto::KeySet* master = &secrets->master;

  // The special groups, each keyset wrapped to the owner's master key pair.
  std::vector<GroupKeys> groups;
  for (const NewGroup& g : kGroups) {
    auto keyset = crypto::NewRandomKeySet();
    if (!keyset) return std::unexpected(keyset.error());
    // Each group keyset is wrapped to the owner's master key pair. This lets the owner's master
    // keyset open it, which is the chain UnlockKeySets follows through encryptedBy.
    auto wrapped = server::model::EncryptKeySetWithKeyPair(*keyset, master->KeyPair);
    if (!wrapped) return std::unexpected(wrapped.error());
    auto uuid = keys::NewShortUUID();
    if (!uuid) return std::unexpected(uuid.error());
    groups.push_back({g, *uuid, keyset->KID, json::Write(wrapped->ToRecord()),
                      json::Write(crypto::jwk::PubKeyMsgFromPubKey(keyset->KeyPair).ToRecord())});
  }

  auto account_uuid = UpperShortUUID();
  if (!account_uuid) return std::unexpected(account_uuid.error());
  auto user_uuid = UpperShortUUID();
  if (!user_uuid) return std::unexpected(user_uuid.error());
  // One timestamp is taken for all rows, so the account, user and groups share created_at and
  // updated_at.
  int64_t now = store::NowMs();

  // All inserts happen in this callback. The first failing step returns its status, which skips
  // the remaining inserts and becomes the error of stored.
  auto stored = db::InTransaction(db, [&]() -> Status {
    // Checked again inside the transaction: another command may have won.
    if (auto st = RefuseTakenEmail(db, email); !st) return st;
    auto st = Exec(
        db, "INSERT INTO accounts(uuid, name, type, url, created_at) VALUES(?, ?, ?, ?, ?)",
        [&](db::Stmt& s) { s.Bind(1, *account_uuid).Bind(2, account_name).Bind(3, type).Bind(4, url).Bind(5, now); });
    if (!st) return st;
    // Must be read right after the accounts insert. Any later insert would change LastInsertId.
    int64_t account_id = db.LastInsertId();
    auto user_id = InsertUser(db, account_id, *user_uuid, email, first, last, *secrets, now);
    if (!user_id) return std::unexpected(user_id.error());
    for (const GroupKeys& g : groups) {
      st = Exec(db,
                "INSERT INTO user_groups(account_id, uuid, name, description, type, pub_key, keyset_uuid, "
                "created_at, updated_at, permissions) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                [&](db::Stmt& s) {
                  s.Bind(1, account_id).Bind(2, g.uuid).Bind(3, g.group.name).Bind(4, g.group.description);
                  s.Bind(5, g.group.type).Bind(6, g.pub_key).Bind(7, g.keyset_uuid).Bind(8, now).Bind(9, now);
                  // The owners may do everything.
                  s.Bind(10, std::string_view(g.group.type) == "O" ? store::AllPermissions() : int64_t{0});
                });
      if (!st) return st;
      // The new group's row id links both the membership row and the keyset row that follow.
      int64_t group_id = db.LastInsertId();
      st = Exec(db, "INSERT INTO group_members(group_id, user_id, role) VALUES(?, ?, 'R')",
                [&](db::Stmt& s) { s.Bind(1, group_id).Bind(2, *user_id); });
      if (!st) return st;
      st = Exec(
          db, "INSERT INTO keysets(user_id, group_id, uuid, encrypted_by, body) VALUES(?, ?, ?, ?, ?)",
          [&](db::Stmt& s) {
            // encrypted_by records the master keyset's KID, which tells a reader which keyset
            // unwraps body.
            s.Bind(1, *user_id).Bind(2, group_id).Bind(3, g.keyset_uuid).Bind(4, master->KID).Bind(5, g.keyset_body);
          });
      if (!st) return st;
    }
    return {};
  });
  if (!stored) return std::unexpected(stored.error());

  // The secret key is printed on stdout here and not stored. The owner needs it, together with the
  // master password, to unlock the keysets.
  json::Record out;
  out["url"] = url;
  out["email"] = email;
  out["secretKey"] = secrets->accountKey->String();
  out["userUuid"] = *user_uuid;
  out["accountUuid"] = *account_uuid;
  std::fputs((json::Write(out) + "\n").c_str(), stdout);
  return 0;
}

}  // namespace zu::service::admin
