#pragma once
// What a sign-in needs to know about the user, behind one interface so that
// other kinds of credentials can stand in for the password.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "config/signin_hints.hpp"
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

  // Starts deriving the MUK with the parameters the master keyset had at the
  // last sign-in, on a thread of its own, so that the derivation runs beside
  // the SRP exchange instead of after it. ComputeMasterUnlockKey takes its
  // result when the keyset still has exactly these parameters and derives
  // afresh otherwise.
  void StartMUKDerivation(const config::MUKParams& params);
  // The master keyset's parameters met by ComputeMasterUnlockKey; nothing
  // before it ran or when there was no master keyset.
  std::optional<config::MUKParams> MasterKeySetMUKParams() const { return usedParams_; }

  std::string URL;
  std::string Email;
  std::string Password;  // wiped when the credentials are destroyed
  std::string UserUUID;
  crypto::AccountKeyPtr AccountKey;

 private:
  struct Derivation;
  // Joined before the password is wiped; mutable because taking the result
  // is part of the const ComputeMasterUnlockKey.
  mutable std::unique_ptr<Derivation> early_;
  mutable std::optional<config::MUKParams> usedParams_;
};

}  // namespace zu::server::session
