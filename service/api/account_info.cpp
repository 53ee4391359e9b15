// The account information (with the lists a client asks for by attribute)
// and the account overview of the signed-in user.
#include "api/records.hpp"
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

http::HResult<json::Record> VaultList(db::Db& db, const store::User& user) {
  // The list holds every vault the user reaches, readable or not, each turned into a vault record.
  auto vaults = store::VaultsReachedBy(db, user.id);
  if (!vaults) return http::Internal(vaults.error());
  json::Record list = json::Record::array();
  for (const store::ReachedVault& v : *vaults) {
    auto record = store::VaultRecord(db, v, user.uuid, false);
    if (!record) return http::Internal(record.error());
    list.push_back(std::move(*record));
  }
  return list;
}

// The account attributes clients may name; those without a list of their
// own add nothing to the answer.
bool IsAccountAttr(const std::string& a) {
  static const char* const kNames[] = {"me",         "users",  "groups",  "vaults",  "tier",
                                       "user_flags", "invite", "billing", "settings"};
  for (const char* n : kNames) {
    if (a == n) return true;
  }
  return false;
}

// GET /api/v1/account[?attrs=me,users,groups,vaults,...]
http::HResult<http::Reply> Account(http::Context& ctx) {
  // Every attribute is validated first, so an unknown one gets a 400 before any database work.
  auto attrs = QueryList(ctx.req.query, "attrs");
  if (!attrs) return std::unexpected(attrs.error());
  for (const std::string& a : *attrs) {
    if (!IsAccountAttr(a)) return http::BadRequest("Unknown account attribute " + a + ".");
  }
  // Lookup is a linear search, so repeated attribute names are harmless.
  auto wants = [&](const char* name) { return std::find(attrs->begin(), attrs->end(), name) != attrs->end(); };
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());

  json::Record info;
  // At most one row matches. When none does, `info` stays null, which the check below reports.
  auto found = EachRow(ctx.db, "SELECT uuid, type, state, created_at, name FROM accounts WHERE id = ?",
                       user->account_id, [&](const db::Stmt& st) -> http::HResult<void> {
                         info["uuid"] = st.Text(0);
                         info["type"] = st.Text(1);
                         info["state"] = st.Text(2);
                         info["createdAt"] = TimeFromMs(st.Int(3));
                         info["name"] = st.Text(4);
                         return {};
                       });
  if (!found) return std::unexpected(found.error());
  if (info.is_null()) return http::Internal("The user's account is missing.");
  // These fields are fixed values, not read from storage.
  info["attrVersion"] = 1;
  info["userVersion"] = 1;
  info["language"] = "en";
  info["avatar"] = "";
  info["baseAvatarURL"] = "";
  info["baseAttachmentURL"] = "";
  if (wants("groups")) {
    auto groups = Groups(ctx.db, user->account_id);
    if (!groups) return std::unexpected(groups.error());
    info["groups"] = std::move(*groups);
  }
  if (wants("users")) {
    auto users = Users(ctx.db, user->account_id);
    if (!users) return std::unexpected(users.error());
    info["users"] = std::move(*users);
  }
  if (wants("me")) {
    auto me = UserById(ctx.db, user->id, UserParts{true, true});
    if (!me) return std::unexpected(me.error());
    // A signed-in user whose row is gone is answered as not authenticated.
    if (!*me) return http::Unauthorized("Not authenticated.");
    info["me"] = std::move(**me);
  }
  if (wants("vaults")) {
    auto vaults = VaultList(ctx.db, *user);
    if (!vaults) return std::unexpected(vaults.error());
    info["vaults"] = std::move(*vaults);
  }
  return http::EncryptedReply(*ctx.session, json::Write(info));
}

// GET /api/v1/overview: the version counters of the vaults whose items the
// user may read, and the user's permissions.
http::HResult<http::Reply> Overview(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vaults = store::VaultsReachedBy(ctx.db, user->id);
  if (!vaults) return http::Internal(vaults.error());
  json::Record list = json::Record::array();
  for (const store::ReachedVault& v : *vaults) {
    // Vaults the user reaches but cannot read are left out of the overview.
    if (!v.CanRead()) continue;
    int64_t access_version = 0;
    // A vault reached through several entries, such as the user directly and a group, reports the
    // largest access_version; entries 3 and 5 give 5.
    for (const auto& e : v.entries) access_version = std::max(access_version, e.access_version);
    json::Record r;
    r["uuid"] = v.vault.uuid;
    r["attrVersion"] = v.vault.attr_version;
    r["contentVersion"] = v.vault.content_version;
    r["accessVersion"] = access_version;
    list.push_back(std::move(r));
  }
  int64_t permissions = 0;
  auto done = EachRow(ctx.db,
                      "SELECT g.permissions FROM group_members m JOIN user_groups g ON g.id = m.group_id "
                      "WHERE m.user_id = ?",
                      user->id, [&](const db::Stmt& st) -> http::HResult<void> {
                        // Permissions are ORed over all of the user's groups; 0b01 and 0b10 give
                        // 0b11.
                        permissions |= st.Int(0);
                        return {};
                      });
  if (!done) return std::unexpected(done.error());

  json::Record answer;
  answer["notifier"] = "";
  answer["accountVersion"] = 1;
  answer["billingVersion"] = 1;
  answer["templateVersion"] = 1;
  answer["userVersion"] = 1;
  answer["keysetVersion"] = 1;
  answer["vaults"] = std::move(list);
  json::Record user_overview;
  user_overview["permissions"] = permissions;
  answer["userOverview"] = std::move(user_overview);
  json::Record billing;
  billing["status"] = "A";
  // 1 << 30 is 1073741824.
  billing["storageCapacity"] = int64_t{1} << 30;
  billing["storageUsed"] = 0;
  answer["billingOverview"] = std::move(billing);
  return http::EncryptedReply(*ctx.session, json::Write(answer));
}

}  // namespace

void AddAccountInfoRoutes(http::RouteTable& routes) {
  // Both routes require a session.
  routes.Add({"GET", "/api/v1/account", http::Access::Session, {}, Account});
  routes.Add({"GET", "/api/v1/overview", http::Access::Session, {}, Overview});
}

}  // namespace zu::service::api
