#pragma once
// Provisioning of new users: the administrator's client prepares a new
// user's keyset, personal vault and memberships (nothing the administrator
// could sign in with), and later hands every prepared key over to the public
// key the user set up on their own.
#include <optional>
#include <string_view>

#include "crypto/account_key.hpp"
#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "local/vault.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/provision.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// The SRP registration of a user: a new random salt, 100000 iterations, and
// the verifier of the e-mail address, password and account key.
Result<model::AuthRegistration> NewAuthRegistration(std::string_view alg, std::string_view email,
                                                    std::string_view password, const crypto::AccountKey& accountKey);

// The name of a provisioned user's personal vault ("Ann Jones' Private Vault",
// "Ann Smith's Personal Vault") and its description, by the account type's word.
std::string TransferVaultName(std::string_view firstName, std::string_view lastName, std::string_view word);
std::string TransferVaultDescription(std::string_view word);

// Prepares everything for a new user and sends it in one request; the result
// is the service's record of the new user. Nothing is sent before that request.
Result<model::User> CreateTransferUser(log::ZULogger& log, model::ZuSession& session, std::string_view email,
                                       std::string_view firstName, std::string_view lastName);
Result<model::User> sendTransferUser(log::ZULogger& log, model::ZuSession& session,
                                     const model::TransferUserRequest& request);
// Invites the user to set up their own account.
Status StartTransfer(log::ZULogger& log, model::ZuSession& session, const model::User& user);

// Hands the prepared keys over to the user's own public key (the record must
// carry "pubKey") and makes the personal vault the user's. Nothing is sent
// before the one completing request.
Status CompleteTransferForUser(log::ZULogger& log, model::ZuSession& session, const model::User* user);
Result<model::TransferableKeys> getUserTransferableKeys(log::ZULogger& log, model::ZuSession& session,
                                                        std::string_view userUUID);
// The user's personal vault, decrypted; nothing (after a warning) when it
// does not decrypt with the keysets.
Result<std::optional<local::DecryptedVault>> GetTransferPersonalVault(log::ZULogger& log, model::ZuSession& session,
                                                                      std::string_view userUUID,
                                                                      const crypto::KeySets& keysets);
Status completeUserTransfer(log::ZULogger& log, model::ZuSession& session, std::string_view userUUID,
                            const model::TransferCompletionRequest& request);

}  // namespace zu::server::action
