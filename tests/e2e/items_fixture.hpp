#pragma once
// Vaults, items, users and groups for end-to-end tests, made with the admin
// commands of zu-service (which key everything as a client would).
//
//   zu::test::Service svc;
//   auto owner = svc.CreateAccount();
//   auto bob = zu::test::CreateUser(svc, owner, "bob@example.com");
//   auto team = zu::test::CreateGroup(svc, owner, "Team", {owner.email, bob.email});
//   auto vault = zu::test::CreateVault(svc, owner, "Work", zu::test::VaultOptions()
//       .User(bob.email + ":no-read").Group("Team:read")
//       .Items(R"([{"title":"GitHub","category":"login","username":"octo","password":"pw",
//                   "urls":["https://github.com/login"]}])"));
//   vault.uuid, vault.items[0]                 // the new vault's and items' UUIDs
//   zu::test::AddItems(svc, owner, "Work", R"([{"title":"Note","category":"note","trashed":true}])");
//   auto demo = zu::test::SeedDemo(svc, owner);  // "Private" (8 items, one trashed) and "Shared" (3)
//
// Item JSON: a list of {"title", "category": "login"|"password"|"note" (or "templateUuid"),
// "username", "password", "notes", "urls": [...], "tags": [...], "trashed": true|false,
// "uuid", "faveIndex", "totp": "<secret or otpauth:// address>" (a section with the field
// TOTP_code), "overview": {...} (merged), "details": {...} (replaces)}.
// Items are stored with "trashed" "N" unless told otherwise. ACLs: a number
// or full, no-read, read, read-write, none (the read bit is 0x20; item writes
// also need 0x40). Groups are named by UUID, name or type letter (O, R, M).
#include <string>
#include <vector>

#include "json/json.hpp"
#include "service_fixture.hpp"

namespace zu::test {

struct VaultOptions {
  std::string type = "U";
  std::vector<std::string> users;   // "EMAIL" or "EMAIL:ACL"
  std::vector<std::string> groups;  // "GROUP" or "GROUP:ACL"
  std::string items;                // JSON list
  bool team_groups = true;          // Owners (2) and Recovery (1) entries, as `zu create vault` makes them
  std::string creator_acl;          // default full

  VaultOptions& Type(std::string t) { return type = std::move(t), *this; }
  VaultOptions& User(std::string spec) { return users.push_back(std::move(spec)), *this; }
  VaultOptions& Group(std::string spec) { return groups.push_back(std::move(spec)), *this; }
  VaultOptions& Items(std::string json) { return items = std::move(json), *this; }
  VaultOptions& NoTeamGroups() { return team_groups = false, *this; }
  VaultOptions& CreatorAcl(std::string acl) { return creator_acl = std::move(acl), *this; }
};

struct VaultInfo {
  std::string uuid;
  std::string name;
  int64_t contentVersion = 0;
  std::vector<std::string> items;  // UUIDs of the items, in the given order
};

inline VaultInfo ParseVaultInfo(const std::string& out) {
  VaultInfo info;
  auto v = json::Parse(out);
  if (!v) throw std::runtime_error("zu-service printed no JSON: " + out);
  (void)json::Get(*v, "uuid", info.uuid);
  (void)json::Get(*v, "name", info.name);
  (void)json::Get(*v, "contentVersion", info.contentVersion);
  (void)json::Get(*v, "items", info.items);
  return info;
}

inline auto CheckedAdmin(const Service& svc, const std::vector<std::string>& args, const std::string& input = "") {
  auto r = svc.Admin(args, input);
  if (r.status != 0) throw std::runtime_error("zu-service " + args.front() + " failed: " + r.err);
  return r;
}

// A second user in the account of `member` (same PBKDF2 iterations as test accounts).
inline Service::Account CreateUser(const Service& svc, const Service::Account& member, const std::string& email,
                                   const std::string& password = "another horse battery staple", int iterations = 300) {
  auto r = CheckedAdmin(svc,
                        {"create-user", "--email", email, "--account-of", member.email, "--first-name", "Second",
                         "--last-name", "User", "--iterations", std::to_string(iterations)},
                        password + "\n");
  auto v = json::Parse(r.out);
  if (!v) throw std::runtime_error("create-user printed no JSON: " + r.out);
  Service::Account a;
  a.password = password;
  (void)json::Get(*v, "url", a.url);
  (void)json::Get(*v, "email", a.email);
  (void)json::Get(*v, "secretKey", a.secretKey);
  (void)json::Get(*v, "userUuid", a.userUuid);
  (void)json::Get(*v, "accountUuid", a.accountUuid);
  return a;
}

// A group with a new keyset wrapped for each member; returns its UUID.
inline std::string CreateGroup(const Service& svc, const Service::Account& member, const std::string& name,
                               const std::vector<std::string>& member_emails) {
  std::vector<std::string> args{"create-group", "--account-of", member.email, "--name", name};
  for (const auto& e : member_emails) {
    args.push_back("--member");
    args.push_back(e);
  }
  auto v = json::Parse(CheckedAdmin(svc, args).out);
  std::string uuid;
  if (v) (void)json::Get(*v, "uuid", uuid);
  return uuid;
}

// Adds `new_member` to an existing group (UUID, name or type letter), with
// the group keyset unwrapped by `by`, a member.
inline void AddToGroup(const Service& svc, const Service::Account& by, const std::string& group,
                       const std::string& new_member) {
  CheckedAdmin(svc, {"add-to-group", "--group", group, "--member", new_member, "--as", by.email},
               by.password + "\n" + by.secretKey + "\n");
}

inline VaultInfo CreateVault(const Service& svc, const Service::Account& creator, const std::string& name,
                             const VaultOptions& options = {}) {
  std::vector<std::string> args{"create-vault", "--email", creator.email, "--name", name, "--type", options.type};
  for (const auto& u : options.users) {
    args.push_back("--user");
    args.push_back(u);
  }
  for (const auto& g : options.groups) {
    args.push_back("--group");
    args.push_back(g);
  }
  if (!options.team_groups) args.push_back("--no-team-groups");
  if (!options.creator_acl.empty()) {
    args.push_back("--creator-acl");
    args.push_back(options.creator_acl);
  }
  if (!options.items.empty()) {
    args.push_back("--items-file");
    args.push_back("-");
  }
  return ParseVaultInfo(CheckedAdmin(svc, args, options.items).out);
}

// Adds items to a vault (UUID or name) that `user` can open.
inline VaultInfo AddItems(const Service& svc, const Service::Account& user, const std::string& vault,
                          const std::string& items_json) {
  return ParseVaultInfo(CheckedAdmin(svc, {"add-items", "--email", user.email, "--vault", vault, "--items", items_json},
                                     user.password + "\n" + user.secretKey + "\n")
                            .out);
}

struct SeededVault {
  std::string uuid;
  std::string name;
  int64_t items = 0;
};

// The demo set: "Private" (type P: GitHub, Example Shop, Home Wi-Fi, Recovery
// codes, Old Forum in the Trash, the one-time passwords of Example Mail, an
// otpauth:// address, and Cloud Backup, a bare secret, and the document
// welcome.txt) and "Shared" (Team Wiki, Cloud Console, Office door code).
inline std::vector<SeededVault> SeedDemo(const Service& svc, const Service::Account& owner) {
  std::vector<SeededVault> out;
  auto v = json::Parse(CheckedAdmin(svc, {"seed-demo", "--email", owner.email}).out);
  const json::Value* list = v ? json::Find(*v, "vaults") : nullptr;
  if (list == nullptr) return out;
  for (const auto& e : *list) {
    SeededVault s;
    (void)json::Get(e, "uuid", s.uuid);
    (void)json::Get(e, "name", s.name);
    (void)json::Get(e, "items", s.items);
    out.push_back(s);
  }
  return out;
}

}  // namespace zu::test
