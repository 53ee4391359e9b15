#pragma once
// Symmetric keys (JSON Web Keys of type "oct") and AES-GCM encryption into
// the encrypted-message form. Keys are immutable values; the key text is
// wiped when a key is destroyed.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/jwk/message.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::crypto {

inline constexpr std::string_view kAlgA256GCM = "A256GCM";

// Raw encryption result for data carried as bytes (documents).
struct SealedData {
  zu::Bytes iv;      // 12 bytes
  zu::Bytes sealed;  // ciphertext followed by the 16-byte tag
};

class SymmetricKey {
 public:
  SymmetricKey() = default;
  SymmetricKey(const SymmetricKey&) = default;
  SymmetricKey(SymmetricKey&&) = default;
  SymmetricKey& operator=(const SymmetricKey&) = default;
  SymmetricKey& operator=(SymmetricKey&&) = default;
  ~SymmetricKey();

  const std::string& Alg() const { return alg_; }
  const std::string& KID() const { return kid_; }
  // The key material as held: unpadded Base64url. A secret.
  const std::string& K() const { return k_; }
  const std::optional<std::vector<std::string>>& KeyOps() const { return key_ops_; }
  bool Ext() const { return ext_; }
  const std::string& Kty() const { return kty_; }

  // Members alg, kid, k, key_ops, ext, kty in this order.
  json::Record ToRecord() const;
  // Compact JSON of the key: the exact text that is encrypted when a key is
  // wrapped by another key. Holds the key material.
  zu::Bytes Bytes() const;
  std::string ToJSON() const;

  // k decoded with the strict unpadded decoding; empty when k does not decode.
  zu::Bytes RawKey() const;

  // Encrypts with a fresh random 12-byte nonce and no additional data.
  Result<jwk::JwkMessage> Encrypt(const zu::Bytes& plaintext) const;
  Result<jwk::JwkMessage> Encrypt(std::string_view plaintext) const;
  // Checks the key ID, then the algorithm, then decrypts.
  Result<zu::Bytes> Decrypt(const jwk::JwkMessage& message) const;
  Result<zu::Bytes> Decrypt(const jwk::JwkMessageView& message) const;
  // The decryption for data that arrives as raw bytes: no key ID or algorithm
  // check. Decrypts in place: pass the buffer with std::move to avoid a copy.
  Result<zu::Bytes> DecryptRaw(zu::Bytes sealed, const zu::Bytes& iv) const;
  // The encryption counterpart of DecryptRaw, also in place.
  Result<SealedData> EncryptRaw(zu::Bytes plaintext) const;
  // The same two on a buffer the caller keeps (a document of any size).
  // SealInPlace: `buf` holds the plaintext followed by kGcmTagSize spare
  // bytes and becomes the ciphertext and tag; answers the fresh nonce.
  // OpenInPlace: `sealed` (ciphertext, then the tag) becomes the plaintext in
  // its first size - kGcmTagSize bytes, wiped when it does not authenticate;
  // answers the plaintext's length.
  Result<zu::Bytes> SealInPlace(std::span<uint8_t> buf) const;
  Result<size_t> OpenInPlace(std::span<uint8_t> sealed, const zu::Bytes& iv) const;
  // Encrypt for a buffer the caller gives up (sealed in place).
  Result<jwk::JwkMessage> Seal(zu::Bytes buf) const;
  // The message's JSON text (as JwkMessage::ToJSON writes it) of the
  // plaintext encrypted, written directly: large answers go out this way.
  Result<std::string> EncryptToJSON(std::string_view plaintext) const;

  // Reads a key from JSON (names matched exactly, else ignoring case; unknown
  // members ignored; missing ones stay empty).
  static Result<SymmetricKey> FromValue(const json::Value& v);
  static Result<SymmetricKey> FromJSON(std::string_view text);

  bool operator==(const SymmetricKey&) const = default;

 private:
  friend SymmetricKey NewSymmetricKey(std::string kid, const zu::Bytes& raw_key);

  std::string alg_;
  std::string kid_;
  std::string k_;
  std::optional<std::vector<std::string>> key_ops_;
  bool ext_ = false;
  std::string kty_;
};

// A new random 32-byte key whose ID is the short form of a new random UUID.
Result<SymmetricKey> NewRandomSymmetricKey();
// A new random 32-byte key with the given ID.
Result<SymmetricKey> NewRandomSymmetricKeyWithKID(std::string kid);
// A key around the given bytes (no length check: a wrong length fails when used).
SymmetricKey NewSymmetricKey(std::string kid, const zu::Bytes& raw_key);
// The same, where the key is a session key (ID = the session ID).
SymmetricKey NewSessionSymmetricKey(std::string kid, const zu::Bytes& raw_key);

}  // namespace zu::crypto
