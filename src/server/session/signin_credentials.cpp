/*
 * Master-password credentials: the SRP client and the master unlock key (MUK) are both derived
 * from Email, Password and AccountKey. StartMUKDerivation may start the MUK derivation early on a
 * worker thread that fills a Derivation held in early_. ComputeMasterUnlockKey joins that thread
 * and keeps its result only when the master keyset's parameters match, deriving afresh otherwise.
 * Destroying a Derivation joins its thread and wipes any key left in it.
 */
#include "server/session/signin_credentials.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "crypto/primitives.hpp"

namespace zu::server::session {

struct SigninPasswordCredentials::Derivation {
  config::MUKParams params;
  // Stays a failure until the worker assigns the derived key.
  Result<Bytes> muk = Fail("MUK derivation not run");
  std::thread worker;

  ~Derivation() {
    if (worker.joinable()) worker.join();
    if (muk) crypto::Cleanse(*muk);
  }
};

namespace {

// The keyset's own MUK derivation, so that a derivation from remembered
// parameters is the very same computation.
model::EncryptedKeySet WithParams(const config::MUKParams& params) {
  model::EncryptedKeySet keyset;
  keyset.encSymKey.alg = params.alg;
  keyset.encSymKey.p2c = params.p2c;
  keyset.encSymKey.p2s = params.p2s;
  return keyset;
}

}  // namespace

SigninPasswordCredentials::SigninPasswordCredentials(std::string url, std::string email, std::string password,
                                                     std::string userUUID, crypto::AccountKeyPtr accountKey)
    : URL(std::move(url)),
      Email(std::move(email)),
      Password(std::move(password)),
      UserUUID(std::move(userUUID)),
      AccountKey(std::move(accountKey)) {}

SigninPasswordCredentials::~SigninPasswordCredentials() {
  // Joins a running worker, which reads Password, before the password is overwritten.
  early_.reset();
  crypto::Cleanse(Password);
}

void SigninPasswordCredentials::StartMUKDerivation(const config::MUKParams& params) {
  // A second start, or no account key, is a no-op; the MUK is then derived when the keysets
  // arrive.
  if (early_ || !AccountKey) return;
  auto derivation = std::make_unique<Derivation>();
  derivation->params = params;
  Derivation* d = derivation.get();
  try {
    // The worker reads Email, Password and AccountKey through this without a lock, so they stay
    // unchanged until it is joined.
    d->worker = std::thread([this, d] { d->muk = WithParams(d->params).ComputeMUK(Email, Password, *AccountKey); });
  } catch (const std::system_error&) {
    return;  // no thread to spare: the MUK is derived when the keysets arrive
  }
  early_ = std::move(derivation);
}

Result<Bytes> SigninPasswordCredentials::ComputeMasterUnlockKey(log::ZULogger& /*log*/,
                                                                const model::ZuSession& /*session*/,
                                                                const model::EncryptedKeySets& keysets) const {
  const model::EncryptedKeySet* master = keysets.EncryptedByMP();
  if (master == nullptr) return Fail("Cannot find master keyset.");
  const auto& key = master->encSymKey;
  // Recorded before the early result is looked at, so MasterKeySetMUKParams reports the keyset's
  // parameters whether or not that result is used.
  usedParams_ = config::MUKParams{key.alg, key.p2c, key.p2s};
  if (early_) {
    early_->worker.join();
    // Taken out of early_, so a later call derives afresh and a mismatched result is wiped when
    // this local goes out of scope.
    std::unique_ptr<Derivation> early = std::move(early_);
    // A matching result is returned as is, even a failure; remembered p2c 100000 against a keyset
    // now at 650000 falls through to a fresh derivation.
    if (early->params == *usedParams_) return std::move(early->muk);  // leaves an empty key to wipe
  }
  return master->ComputeMUK(Email, Password, *AccountKey);
}

Result<crypto::SRP> SigninPasswordCredentials::CreateSRPClient(const crypto::UserAuth& auth,
                                                               std::string_view sessionID) const {
  return crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(Email, Password, AccountKey, auth, sessionID);
}

}  // namespace zu::server::session
