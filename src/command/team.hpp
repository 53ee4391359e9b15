#pragma once
// Lookups the administration commands share: a user of the account by query,
// a group among the account's groups, a vault among the decrypted vaults, and
// the permission change of `edit group`.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "local/vault.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"

namespace zu::command {

// The account information with the lists named.
Result<server::model::AccountInfo> AccountWith(log::ZULogger& log, server::model::ZuSession& session,
                                               std::initializer_list<server::model::AccountAttr> attrs);

// The account's user list searched for the query; `notFound` is the message
// when no user matches (the query is appended to it).
Result<server::model::User> LookUpUser(log::ZULogger& log, server::model::ZuSession& session, std::string_view query,
                                       std::string_view notFound, std::string_view after = "");

// The user fetched again with the user attributes; an error when the
// service no longer finds the user it listed.
Result<server::model::User> RefetchUser(log::ZULogger& log, server::model::ZuSession& session,
                                        const server::model::User& user,
                                        std::initializer_list<server::model::UserAttr> attrs);

// Groups whose UUID equals the query exactly or whose name equals it under
// simple case folding: none, one, or an error naming how many.
Result<std::optional<server::model::Group>> groupFromQuery(const std::vector<server::model::Group>& groups,
                                                           std::string_view query);

// The vault the query names among decrypted vaults (see vaultFromQuery).
Result<std::optional<local::DecryptedVault>> vaultAmong(const std::vector<local::DecryptedVault>& vaults,
                                                        std::string_view query);
// Every vault decrypted with the keysets, then vaultAmong.
Result<std::optional<local::DecryptedVault>> vaultFromQuery(log::ZULogger& log, server::model::ZuSession& session,
                                                            const crypto::KeySets& keysets, std::string_view query);

// The permission set with the one permission named added; only
// ProvisionPeople can be added so far.
Result<uint64_t> addPermissions(uint64_t permissions, const std::vector<std::string>& names);

}  // namespace zu::command
