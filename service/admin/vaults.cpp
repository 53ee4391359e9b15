// create-user, create-group, add-to-group, create-vault and add-items: the
// client-side key work done here, the results stored as a client would have
// sent them.
#include "admin/vaults.hpp"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>

#include "admin/documents.hpp"
#include "admin/keying.hpp"
#include "admin/users.hpp"
#include "base64/base64.hpp"
#include "config/atomic_file.hpp"
#include "crypto/account_key.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/keyset.hpp"
#include "crypto/muk.hpp"
#include "crypto/primitives.hpp"
#include "crypto/srp.hpp"
#include "crypto/user_auth.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "server/model/keyset.hpp"

namespace zu::service::admin {

namespace {

// The master password, then the secret key, one line each.
struct Secrets {
  std::string password;
  std::string secret_key;
  // Both strings are wiped whenever a Secrets value is destroyed, including when ReadSecrets
  // returns early after filling only the password.
  ~Secrets() {
    crypto::Cleanse(password);
    crypto::Cleanse(secret_key);
  }
};
Result<Secrets> ReadSecrets() {
  Secrets s;
  // The order is fixed: the first line is the master password, the second line the secret key.
  auto password = ReadLine("master password");
  if (!password) return std::unexpected(password.error());
  s.password = std::move(*password);
  auto key = ReadLine("secret key (second line)");
  if (!key) return std::unexpected(key.error());
  s.secret_key = std::move(*key);
  return s;
}

std::string PubKeyJson(const crypto::jwk::PubKey& key) {
  return json::Write(crypto::jwk::PubKeyMsgFromPubKey(key).ToRecord());
}

Result<bool> IsMember(db::Db& db, int64_t group_id, int64_t user_id) {
  auto st = db.Prepare("SELECT 1 FROM group_members WHERE group_id = ? AND user_id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, group_id).Bind(2, user_id);
  // Step gives true when a row exists, so the result says whether the membership row is present.
  return st->Step();
}

// A member's copy of a group keyset and the membership itself.
Status StoreMembership(db::Db& db, const GroupRow& group, const UserKey& member, const crypto::KeySet& keyset,
                       const char* role) {
  // The member's stored public key JSON is parsed and turned into a key that wraps this member's
  // copy of the group keyset.
  auto pub = crypto::jwk::PubKeyMsg::FromJSON(member.pub_key);
  if (!pub) return std::unexpected(pub.error());
  auto key = pub->Key();
  if (!key) return std::unexpected(key.error());
  auto wrapped = server::model::EncryptKeySetWithPubKey(keyset, *key);
  if (!wrapped) return std::unexpected(wrapped.error());
  // The membership row goes in first and the member's keyset copy second. Callers run both inside
  // db::InTransaction.
  auto st = Exec(db, "INSERT INTO group_members(group_id, user_id, role) VALUES(?, ?, ?)",
                 [&](db::Stmt& s) { s.Bind(1, group.id).Bind(2, member.user.id).Bind(3, role); });
  if (!st) return st;
  return Exec(db, "INSERT INTO keysets(user_id, group_id, uuid, encrypted_by, body) VALUES(?, ?, ?, ?, ?)",
              [&](db::Stmt& s) {
                // encrypted_by holds the KID of the member's public key, unlike 'mp' for a master
                // keyset.
                s.Bind(1, member.user.id).Bind(2, group.id).Bind(3, keyset.KID).Bind(4, key->KID);
                s.Bind(5, json::Write(wrapped->ToRecord()));
              });
}

Result<UserKey> MemberOfAccount(db::Db& db, const std::string& email, int64_t account_id) {
  auto user = FindUserKey(db, email);
  if (!user) return std::unexpected(user.error());
  // FindUserKey looks the address up across all accounts, so the account is checked here.
  if (user->user.account_id != account_id) return Fail("the user " + email + " belongs to another account");
  return user;
}

// The item uuids come in the same order as `items`.
json::Record UuidList(const std::vector<store::ItemWrite>& items) {
  json::Record list = json::Record::array();
  for (const auto& w : items) list.push_back(w.uuid);
  return list;
}

// Each command prints one JSON line to standard output.
void Print(const json::Record& r) { std::fputs((json::Write(r) + "\n").c_str(), stdout); }

}  // namespace

Result<int> CreateUser(const cli::Options& o) {
  std::string email = o.Get("email");
  // The address is refused when it is empty, longer than 320 characters, or contains a space, tab,
  // CR or LF; "a b@x" fails.
  if (email.empty() || email.size() > 320 || email.find_first_of(" \t\r\n") != std::string::npos) {
    return Fail("--email must be an address without blanks");
  }
  // The count defaults to 100000 and must lie between 1 and 100000000. The same value is used for
  // both SRP and MUK below.
  auto iterations = o.GetInt("iterations", 100000, 1, 100000000);
  if (!iterations) return std::unexpected(iterations.error());
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  // --account-of names an existing user whose account the new user joins.
  auto owner = store::RequireUser(db, o.Get("account-of"));
  if (!owner) return std::unexpected(owner.error());
  // The address is checked before the password is read and the slow derivation runs. The check is
  // repeated inside the transaction in case the address was taken meanwhile.
  if (auto st = RefuseTakenEmail(db, email); !st) return std::unexpected(st.error());
  auto password = ReadLine("master password");
  if (!password) return std::unexpected(password.error());
  // The new user's secrets, as the user's client would derive them.
  auto secrets = NewUserSecrets(email, *password, *iterations, *iterations);
  if (!secrets) return std::unexpected(secrets.error());
  auto user_uuid = UpperShortUUID();
  if (!user_uuid) return std::unexpected(user_uuid.error());

  std::string url;
  auto stored = db::InTransaction(db, [&]() -> Status {
    if (auto st = RefuseTakenEmail(db, email); !st) return st;
    auto st = db.Prepare("SELECT url FROM accounts WHERE id = ?");
    if (!st) return std::unexpected(st.error());
    st->Bind(1, owner->account_id);
    // A step error and a missing row both give the same "missing" failure.
    if (auto row = st->Step(); !row || !*row) return Fail("the account of " + owner->email + " is missing");
    url = st->Text(0);
    auto user_id = InsertUser(db, owner->account_id, *user_uuid, email, o.Get("first-name"), o.Get("last-name"),
                              *secrets, store::NowMs());
    if (!user_id) return std::unexpected(user_id.error());
    return {};
  });
  if (!stored) return std::unexpected(stored.error());

  json::Record out;
  out["url"] = url;
  out["email"] = email;
  // InsertUser stores only the account key's format and UUID, not the key string itself, so this
  // output is where the operator receives it.
  out["secretKey"] = secrets->accountKey->String();
  out["userUuid"] = *user_uuid;
  out["accountUuid"] = owner->account_uuid;
  Print(out);
  return 0;
}

Result<int> CreateGroup(const cli::Options& o) {
  std::string name = o.Get("name");
  if (name.empty()) return Fail("--name must not be empty");
  // permissions may be any value from 0 to INT64_MAX.
  auto permissions = o.GetInt("permissions", 0, 0, INT64_MAX);
  if (!permissions) return std::unexpected(permissions.error());
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto anchor = store::RequireUser(db, o.Get("account-of"));
  if (!anchor) return std::unexpected(anchor.error());
  std::vector<UserKey> members;
  // Every --member is resolved and checked against the anchor's account before any write.
  for (const std::string& email : o.All("member")) {
    auto m = MemberOfAccount(db, email, anchor->account_id);
    if (!m) return std::unexpected(m.error());
    members.push_back(std::move(*m));
  }
  auto keyset = crypto::NewRandomKeySet();
  if (!keyset) return std::unexpected(keyset.error());
  auto uuid = UpperShortUUID();
  if (!uuid) return std::unexpected(uuid.error());

  auto stored = db::InTransaction(db, [&]() -> Status {
    int64_t now = store::NowMs();
    auto st = Exec(db,
                   "INSERT INTO user_groups(account_id, uuid, name, description, type, permissions, pub_key, "
                   "keyset_uuid, created_at, updated_at) VALUES(?, ?, ?, ?, 'U', ?, ?, ?, ?, ?)",
                   [&](db::Stmt& s) {
                     s.Bind(1, anchor->account_id).Bind(2, *uuid).Bind(3, name).Bind(4, o.Get("desc"));
                     s.Bind(5, *permissions).Bind(6, PubKeyJson(keyset->KeyPair)).Bind(7, keyset->KID);
                     s.Bind(8, now).Bind(9, now);
                   });
    if (!st) return st;
    // The group row is built from the values just inserted rather than read back.
    GroupRow group{db.LastInsertId(), *uuid, name, "U", "", keyset->KID};
    for (size_t i = 0; i < members.size(); ++i) {
      // A repeated --member address is skipped, because the first occurrence already created the
      // membership within this transaction.
      auto already = IsMember(db, group.id, members[i].user.id);
      if (!already) return std::unexpected(already.error());
      if (*already) continue;
      // The first --member gets role "A" and the rest get "R"; with --member a --member b, a is
      // "A".
      if (auto m = StoreMembership(db, group, members[i], *keyset, i == 0 ? "A" : "R"); !m) return m;
    }
    return store::AddEvent(db, anchor->account_id, store::Event{anchor->uuid, "create", "group", *uuid, "", ""});
  });
  if (!stored) return std::unexpected(stored.error());
  json::Record out;
  out["uuid"] = *uuid;
  out["name"] = name;
  Print(out);
  return 0;
}

Result<int> AddToGroup(const cli::Options& o) {
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto actor = store::RequireUser(db, o.Get("as"));
  if (!actor) return std::unexpected(actor.error());
  auto member = MemberOfAccount(db, o.Get("member"), actor->account_id);
  if (!member) return std::unexpected(member.error());
  auto group = FindGroup(db, actor->account_id, o.Get("group"));
  if (!group) return std::unexpected(group.error());
  auto secrets = ReadSecrets();
  if (!secrets) return std::unexpected(secrets.error());
  // Only the actor's unlocked keysets can give the group keyset that is wrapped for the new
  // member.
  auto keysets = UnlockKeySets(db, *actor, secrets->password, secrets->secret_key);
  if (!keysets) return std::unexpected(keysets.error());
  auto keyset = keysets->KeySetWithKID(group->keyset_uuid);
  // No keyset with the group's keyset_uuid means the actor holds no copy of it.
  if (!keyset) return Fail(actor->email + " cannot open the keyset of the group " + group->name);

  auto stored = db::InTransaction(db, [&]() -> Status {
    auto already = IsMember(db, group->id, member->user.id);
    if (!already) return std::unexpected(already.error());
    // Unlike CreateGroup, which skips existing members, this command treats an existing membership
    // as an error.
    if (*already) return Fail(member->user.email + " is a member of " + group->name + " already");
    if (auto m = StoreMembership(db, *group, *member, *keyset, "R"); !m) return m;
    return store::AddEvent(db, actor->account_id,
                           store::Event{actor->uuid, "join", "group", group->uuid, "", member->user.uuid});
  });
  if (!stored) return std::unexpected(stored.error());
  return 0;
}

Result<int> DeleteGroup(const cli::Options& o) {
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto anchor = store::RequireUser(db, o.Get("account-of"));
  if (!anchor) return std::unexpected(anchor.error());
  // The group is looked up inside the transaction, so it is found and deleted in one step.
  return db::InTransaction(db, [&]() -> Result<int> {
    auto group = FindGroup(db, anchor->account_id, o.Get("group"));
    if (!group) return std::unexpected(group.error());
    // Memberships, keyset copies and vault access entries go with the group.
    auto st = Exec(db, "DELETE FROM user_groups WHERE id = ?", [&](db::Stmt& s) { s.Bind(1, group->id); });
    if (!st) return std::unexpected(st.error());
    return 0;
  });
}

Result<int> CreateVaultCommand(const cli::Options& o) {
  std::string name = o.Get("name");
  if (name.empty()) return Fail("--name must not be empty");
  std::string type = o.Get("type", "U");
  // The type defaults to "U" and must be exactly one character.
  if (type.size() != 1) return Fail("--type must be one letter (P, U, T, ...)");
  auto creator_acl = ParseAcl(o.Get("creator-acl", "full"));
  if (!creator_acl) return std::unexpected(creator_acl.error());
  // Items are parsed before the database is opened, so bad item input fails before any lookup.
  auto items = ReadItemsOption(o.Get("items"), o.Get("items-file"));
  if (!items) return std::unexpected(items.error());

  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto creator = FindUserKey(db, o.Get("email"));
  if (!creator) return std::unexpected(creator.error());
  const int64_t account = creator->user.account_id;

  std::vector<VaultAccessor> accessors;
  if (o.Has("no-team-groups")) {
    // With --no-team-groups the creator is the only default accessor. The splice below treats the
    // first entry of `accessors` as the creator's in either branch.
    accessors.push_back(VaultAccessor{creator->user.id, std::nullopt, creator->pub_key, *creator_acl, 0});
  } else {
    auto team = TeamAccessors(db, *creator, *creator_acl);
    if (!team) return std::unexpected(team.error());
    accessors = std::move(*team);
  }
  // Accessors named on the command line come first, so their bits win over
  // the team groups' defaults.
  std::vector<VaultAccessor> named;
  for (const std::string& spec : o.All("user")) {
    // A spec without an ACL gets store::kAclFull.
    auto parsed = ParseAccessorSpec(spec, store::kAclFull);
    if (!parsed) return std::unexpected(parsed.error());
    auto user = MemberOfAccount(db, parsed->name, account);
    if (!user) return std::unexpected(user.error());
    named.push_back(VaultAccessor{user->user.id, std::nullopt, user->pub_key, parsed->acl, 0});
  }
  for (const std::string& spec : o.All("group")) {
    auto parsed = ParseAccessorSpec(spec, store::kAclFull);
    if (!parsed) return std::unexpected(parsed.error());
    auto group = FindGroup(db, account, parsed->name);
    if (!group) return std::unexpected(group.error());
    named.push_back(VaultAccessor{std::nullopt, group->id, group->pub_key, parsed->acl, 1});
  }
  // The creator's own entry stays first unless the creator is named again.
  bool creator_named = false;
  for (const auto& a : named) creator_named = creator_named || a.user_id == creator->user.id;
  if (creator_named) accessors.erase(accessors.begin());
  // Take team [creator, t] and named [u, g]. If the creator is not named, this gives [creator, u,
  // g, t]. If u is the creator, the first entry is erased and this gives [u, g, t].
  accessors.insert(accessors.begin() + (creator_named ? 0 : 1), named.begin(), named.end());

  auto result = db::InTransaction(db, [&]() -> Result<json::Record> {
    auto created = CreateVault(db, creator->user, name, type, o.Get("desc"), accessors);
    if (!created) return std::unexpected(created.error());
    // Item writes are built against the vault just created, inside the same transaction.
    auto writes = ItemWritesFromJson(*items, created->vault);
    if (!writes) return std::unexpected(writes.error());
    int64_t content_version = created->row.content_version;
    // With no items, the printed content version is the new vault row's own.
    if (!writes->empty()) {
      auto cv = AddItems(db, created->row, *writes, creator->user.uuid);
      if (!cv) return std::unexpected(cv.error());
      content_version = *cv;
    }
    json::Record out;
    out["uuid"] = created->row.uuid;
    out["name"] = name;
    out["contentVersion"] = content_version;
    out["items"] = UuidList(*writes);
    return out;
  });
  if (!result) return std::unexpected(result.error());
  Print(*result);
  return 0;
}

namespace {

// The flow of add-items and add-document: the user's keysets unlocked with
// the secrets on standard input, the vault opened with them, and the items
// that `make` gives (inside the transaction) stored in it.
using ItemMaker = std::function<Result<json::Value>(db::Db&, const store::User&)>;
Result<int> AddToVault(const cli::Options& o, const ItemMaker& make) {
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto user = store::RequireUser(db, o.Get("email"));
  if (!user) return std::unexpected(user.error());
  auto secrets = ReadSecrets();
  if (!secrets) return std::unexpected(secrets.error());
  // The secrets are read and the keysets unlocked before the transaction starts. The vault is
  // opened and the items are made inside it.
  auto keysets = UnlockKeySets(db, *user, secrets->password, secrets->secret_key);
  if (!keysets) return std::unexpected(keysets.error());

  auto result = db::InTransaction(db, [&]() -> Result<json::Record> {
    auto vault = OpenVault(db, *user, *keysets, o.Get("vault"));
    if (!vault) return std::unexpected(vault.error());
    // `make` gets the database and user so that a maker can store data, such as a document, within
    // the same transaction.
    auto items = make(db, *user);
    if (!items) return std::unexpected(items.error());
    auto writes = ItemWritesFromJson(*items, vault->vault);
    if (!writes) return std::unexpected(writes.error());
    int64_t content_version = vault->row.content_version;
    if (!writes->empty()) {
      auto cv = AddItems(db, vault->row, *writes, user->uuid);
      if (!cv) return std::unexpected(cv.error());
      content_version = *cv;
    }
    json::Record out;
    out["uuid"] = vault->row.uuid;
    // The name comes from the vault's decrypted attributes.
    out["name"] = vault->vault.Attrs.Name;
    out["contentVersion"] = content_version;
    out["items"] = UuidList(*writes);
    return out;
  });
  if (!result) return std::unexpected(result.error());
  Print(*result);
  return 0;
}

}  // namespace

Result<int> AddItemsCommand(const cli::Options& o) {
  // Standard input is consumed by ReadSecrets, so an items file of "-" is refused before anything
  // is read.
  if (o.Get("items-file") == "-") return Fail("standard input carries the secrets; give the items with --items");
  auto items = ReadItemsOption(o.Get("items"), o.Get("items-file"));
  if (!items) return std::unexpected(items.error());
  // The maker ignores its arguments and returns a copy of the already parsed items.
  return AddToVault(o, [&](db::Db&, const store::User&) -> Result<json::Value> { return *items; });
}

Result<int> AddDocumentCommand(const cli::Options& o) {
  std::string path = o.Get("file");
  auto content = config::ReadWholeFile(path);
  if (!content) return std::unexpected(content.error());
  // The content plus the GCM tag must fit in 32 bits. The test subtracts from UINT32_MAX so the
  // check itself cannot overflow.
  if (content->size() > UINT32_MAX - crypto::kGcmTagSize) return Fail(path + " is too large for a document");
  DocumentSpec spec;
  // Without --name, the file name is the path's last component; "/tmp/a.pdf" gives "a.pdf".
  spec.file_name = o.Get("name", std::filesystem::path(path).filename().string());
  spec.content = std::move(*content);
  spec.title = o.Get("title");
  spec.tags = o.All("tag");
  spec.trashed = o.Has("trashed");
  spec.unsigned_file = o.Has("unsigned");
  spec.standard_hash = o.Has("standard-hash");
  return AddToVault(o, [&](db::Db& db, const store::User& user) -> Result<json::Value> {
    auto item = StoreDocument(db, user, spec);
    if (!item) return std::unexpected(item.error());
    // The stored document is wrapped in a one-element array, the same shape that --items gives
    // ItemWritesFromJson.
    return json::Value::array({std::move(*item)});
  });
}

}  // namespace zu::service::admin
