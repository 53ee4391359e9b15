/*
 * Turns the names typed in administration commands into account objects. A user is found in
 * account information fetched with only the user list, and can then be fetched again by UUID with
 * more attributes. Groups are picked from a list the caller passes in, and vaults from a list the
 * caller passes in or from every vault decrypted with the keysets. More than one match is always
 * an error; no match is an error for users and an empty optional for groups and vaults.
 * addPermissions ORs one named permission into a bit set.
 */
#include "command/team.hpp"

#include "command/permissions.hpp"
#include "server/action/account.hpp"
#include "server/action/users.hpp"
#include "server/action/vaults.hpp"
#include "server/model/fold.hpp"

namespace zu::command {

Result<server::model::AccountInfo> AccountWith(log::ZULogger& log, server::model::ZuSession& session,
                                               std::initializer_list<server::model::AccountAttr> attrs) {
  // The span views the initializer list's array, which lives only until this call returns.
  return server::action::GetAccountInfo(log, session, std::span(attrs.begin(), attrs.size()));
}

Result<server::model::User> LookUpUser(log::ZULogger& log, server::model::ZuSession& session, std::string_view query,
                                       std::string_view notFound, std::string_view after) {
  auto info = AccountWith(log, session, {server::model::AccountAttr::kUsers});
  if (!info) return std::unexpected(std::move(info.error()));
  const server::model::User* user = info->FindUser(query);
  // The message is the three pieces joined with no separators; for example "No user " + "bob" + "
  // found" gives "No user bob found".
  if (user == nullptr) return Fail(std::string(notFound) + std::string(query) + std::string(after));
  return *user;
}

Result<server::model::User> RefetchUser(log::ZULogger& log, server::model::ZuSession& session,
                                        const server::model::User& user,
                                        std::initializer_list<server::model::UserAttr> attrs) {
  auto fetched = server::action::GetUser(log, session, user.UUID, std::span(attrs.begin(), attrs.size()));
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // The outer Result carries a failed request, and an empty inner optional means the service knows
  // no user with that UUID.
  if (!*fetched) return Fail("Unable to fetch user " + user.UUID + ": the service no longer finds the user");
  return std::move(**fetched);
}

Result<std::optional<server::model::Group>> groupFromQuery(const std::vector<server::model::Group>& groups,
                                                           std::string_view query) {
  std::vector<const server::model::Group*> found;
  for (const auto& g : groups)
    if (g.UUID == query || server::model::EqualFold(g.Name, query)) found.push_back(&g);
  if (found.size() > 1) {
    return Fail(std::to_string(found.size()) + " groups found with query " + std::string(query) +
                ", specify the group by UUID");
  }
  if (found.empty()) return std::optional<server::model::Group>();
  return std::optional<server::model::Group>(*found.front());
}

Result<std::optional<local::DecryptedVault>> vaultAmong(const std::vector<local::DecryptedVault>& vaults,
                                                        std::string_view query) {
  auto found = local::VaultsMatchingQuery(vaults, query);
  if (found.size() > 1) {
    return Fail(std::to_string(found.size()) + " vaults found with query " + std::string(query) +
                ", specify the vault by UUID");
  }
  if (found.empty()) return std::optional<local::DecryptedVault>();
  return std::optional<local::DecryptedVault>(std::move(found.front()));
}

Result<std::optional<local::DecryptedVault>> vaultFromQuery(log::ZULogger& log, server::model::ZuSession& session,
                                                            const crypto::KeySets& keysets, std::string_view query) {
  auto vaults = server::action::GetAllVaults(log, session, keysets);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  return vaultAmong(*vaults, query);
}

// An empty list gives the name "" and fails as unsupported, like any name other than
// ProvisionPeople.
Result<uint64_t> addPermissions(uint64_t permissions, const std::vector<std::string>& names) {
  if (names.size() > 1) {
    return Fail(
        "Adding multiple permissions is not yet supported, please run multiple commands to add multiple "
        "permissions");
  }
  const std::string name = names.empty() ? "" : names.front();
  if (name != "ProvisionPeople") return Fail("Adding the " + name + " permission is not yet supported");
  // A name with no known value adds 0, leaving the permissions unchanged.
  return permissions | PermissionValue(name).value_or(0);
}

}  // namespace zu::command
