#pragma once
// What a sign-in needs to know about the user, behind one interface so that
// other kinds of credentials can stand in for the password.
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "crypto/account_key.hpp"
#include "crypto/srp.hpp"
#include "crypto/user_auth.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/keyset.hpp"
#include "server/model/session.hpp"

namespace zu::server::session {

class SigninCredentials {
 public:
  virtual ~SigninCredentials() = default;

  virtual Result<Bytes> ComputeMasterUnlockKey(log::ZULogger& log, const model::ZuSession& session,
                                               const model::EncryptedKeySets& keysets) const = 0;
  virtual Result<crypto::SRP> CreateSRPClient(const crypto::UserAuth& auth, std::string_view sessionID) const = 0;
  virtual crypto::AccountKeyPtr GetAccountKey() const = 0;
  virtual std::string GetEmail() const = 0;
  virtual std::string GetURL() const = 0;
  virtual std::string GetUserUUID() const = 0;  // empty on a first sign-in
  virtual bool IsCompatibleWithUserAuth(const crypto::UserAuth& auth) const = 0;
};

// The master password with the stored (or typed) account details.
class SigninPasswordCredentials final : public SigninCredentials {
 public:
  SigninPasswordCredentials(std::string url, std::string email, std::string password, std::string userUUID,
                            crypto::AccountKeyPtr accountKey);
  ~SigninPasswordCredentials() override;
  SigninPasswordCredentials(const SigninPasswordCredentials&) = delete;
  SigninPasswordCredentials& operator=(const SigninPasswordCredentials&) = delete;

  // The MUK of the master keyset (the first encrypted by "mp"); "Cannot find
  // master keyset." when there is none.
  Result<Bytes> ComputeMasterUnlockKey(log::ZULogger& log, const model::ZuSession& session,
                                       const model::EncryptedKeySets& keysets) const override;
  Result<crypto::SRP> CreateSRPClient(const crypto::UserAuth& auth, std::string_view sessionID) const override;
  crypto::AccountKeyPtr GetAccountKey() const override { return AccountKey; }
  std::string GetEmail() const override { return Email; }
  std::string GetURL() const override { return URL; }
  std::string GetUserUUID() const override { return UserUUID; }
  bool IsCompatibleWithUserAuth(const crypto::UserAuth&) const override { return true; }

  std::string URL;
  std::string Email;
  std::string Password;  // wiped when the credentials are destroyed
  std::string UserUUID;
  crypto::AccountKeyPtr AccountKey;
};

}  // namespace zu::server::session
