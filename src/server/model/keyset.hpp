#pragma once
// Keysets as the service stores them: a symmetric key and an RSA key pair,
// both encrypted. The master keyset is encrypted by the master unlock key
// (key ID "mp"); every other keyset by a keyset that is already readable.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/account_key.hpp"
#include "crypto/jwk/message.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/keyset.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

inline constexpr std::string_view kMasterKeySetEncryptor = "mp";

// An encrypted symmetric key: the five members of an encrypted message, then
// the MUK parameters that only the master keyset fills.
struct EncryptedSymmetricKey {
  crypto::jwk::JwkMessage message;
  std::string alg;  // "PBES2g-HS256" or "PBES2-HS256" for the master keyset
  int64_t p2c = 0;  // PBKDF2 iterations
  std::string p2s;  // salt, Base64url (padded or not)

  // p2s decoded (padding optional); empty when it does not decode.
  Bytes Salt() const;

  // kid, enc, cty, iv (left out when empty), data, alg, p2c, p2s.
  json::Record ToRecord() const;
  static Result<EncryptedSymmetricKey> FromValue(const json::Value& v);
};

struct EncryptedKeySet {
  std::string uuid;
  std::string encryptedBy;
  int64_t sn = 0;
  EncryptedSymmetricKey encSymKey;
  crypto::jwk::JwkMessage encPriKey;
  std::optional<crypto::jwk::PubKeyMsg> pubKey;  // null when absent
  // Signing keys: carried unexamined, null in keysets this client creates.
  json::Record encSPriKey;
  json::Record spubKey;

  // The MUK from this keyset's parameters (algorithm, iterations, salt).
  Result<Bytes> ComputeMUK(std::string_view email, std::string_view password,
                           const crypto::AccountKey& accountKey) const;

  // Unwraps the symmetric key with the given key, then the key pair with the
  // symmetric key. The result's KID is the symmetric key's kid.
  Result<crypto::KeySet> DecryptWithSymmetricKey(const crypto::SymmetricKey& key) const;
  Result<crypto::KeySet> DecryptWithKeyPairKey(const crypto::jwk::RsaOaep& key) const;

  // uuid, encryptedBy, sn, encSymKey, encPriKey, pubKey, encSPriKey, spubKey.
  json::Record ToRecord() const;
  static Result<EncryptedKeySet> FromValue(const json::Value& v);
};

struct EncryptedKeySets {
  int64_t version = 0;
  std::vector<EncryptedKeySet> keysets;

  // The first keyset whose encryptedBy is exactly "mp", or nullptr.
  const EncryptedKeySet* EncryptedByMP() const;

  json::Record ToRecord() const;
  static Result<EncryptedKeySets> FromValue(const json::Value& v);
};

// Wraps a keyset for another holder: its key pair encrypted with its own
// symmetric key, its symmetric key with the wrapping key (RSA-OAEP for a key
// pair or public key, AES-GCM for a symmetric key); sn 1, no MUK parameters,
// no signing keys.
Result<EncryptedKeySet> EncryptKeySetWithKeyPair(const crypto::KeySet& keyset, const crypto::jwk::RsaOaep& key);
Result<EncryptedKeySet> EncryptKeySetWithPubKey(const crypto::KeySet& keyset, const crypto::jwk::PubKey& key);
Result<EncryptedKeySet> EncryptKeySetWithSymmetricKey(const crypto::KeySet& keyset, const crypto::SymmetricKey& key);

}  // namespace zu::server::model
