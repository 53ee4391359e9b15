#include "server/session/signin_credentials.hpp"

#include "crypto/primitives.hpp"

namespace zu::server::session {

SigninPasswordCredentials::SigninPasswordCredentials(std::string url, std::string email, std::string password,
                                                     std::string userUUID, crypto::AccountKeyPtr accountKey)
    : URL(std::move(url)),
      Email(std::move(email)),
      Password(std::move(password)),
      UserUUID(std::move(userUUID)),
      AccountKey(std::move(accountKey)) {}

SigninPasswordCredentials::~SigninPasswordCredentials() { crypto::Cleanse(Password); }

Result<Bytes> SigninPasswordCredentials::ComputeMasterUnlockKey(log::ZULogger& /*log*/,
                                                                const model::ZuSession& /*session*/,
                                                                const model::EncryptedKeySets& keysets) const {
  const model::EncryptedKeySet* master = keysets.EncryptedByMP();
  if (master == nullptr) return Fail("Cannot find master keyset.");
  return master->ComputeMUK(Email, Password, *AccountKey);
}

Result<crypto::SRP> SigninPasswordCredentials::CreateSRPClient(const crypto::UserAuth& auth,
                                                               std::string_view sessionID) const {
  return crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(Email, Password, AccountKey, auth, sessionID);
}

}  // namespace zu::server::session
