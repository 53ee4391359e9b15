#pragma once
// RSA-OAEP key pairs: the keys in memory (PubKey, RsaOaep), their JSON forms
// (PubKeyMsg, RsaOaepMessage), encryption into the encrypted-message form,
// generation of new pairs and the public-key fingerprint.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/jwk/message.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::crypto::jwk {

namespace detail {
struct RsaKeyCache;
}

// The OAEP hash, used for OAEP and for MGF1 alike; the label is always empty.
enum class RsaOaepAlg : int {
  kNone = 0,       // name "", no hash: every operation fails
  kRsaOaep = 1,    // "RSA-OAEP", SHA-1
  kRsaOaep256 = 2  // "RSA-OAEP-256", SHA-256
};

std::string_view String(RsaOaepAlg alg);
// kNone for any name but "RSA-OAEP" and "RSA-OAEP-256".
RsaOaepAlg RsaOaepAlgFromString(std::string_view name);
// The hash name as OpenSSL knows it ("SHA1", "SHA256"); empty for kNone.
std::string_view Hash(RsaOaepAlg alg);

struct Fingerprint {
  zu::Bytes Data;  // 24 bytes; empty when the key could not be read
  std::string Kind;
  std::vector<std::string> Uses;
  std::string Legible;  // 8 groups of 6 hex digits, separated by spaces
};

// Kind "RSA"; uses as given, or just "encrypt" when none are given at all.
// Data is the first 24 bytes of SHA-256 over the decimal length of e, a zero
// byte, e and n, with e and n exactly as held.
Fingerprint NewRSAFingerprint(const zu::Bytes& e, const zu::Bytes& n,
                              std::optional<std::vector<std::string>> uses = std::nullopt);
// Groups of 3 bytes as 6 lower-case hex digits, separated by one space.
std::string makeLegible(const zu::Bytes& data);

struct PubKey {
  RsaOaepAlg Alg = RsaOaepAlg::kNone;
  std::string KID;
  zu::Bytes E;  // public exponent, big-endian
  zu::Bytes N;  // modulus, big-endian

  // RSA-OAEP with the key's own hash; data in padded Base64url, no iv.
  Result<JwkMessage> Encrypt(const zu::Bytes& plaintext) const;
  // Always fails: a public key cannot decrypt.
  Result<zu::Bytes> Decrypt(const JwkMessage& message) const;
  jwk::Fingerprint Fingerprint() const;

  bool operator==(const PubKey&) const = default;
};

// A key pair. The private values are wiped when the value is destroyed.
struct RsaOaep : PubKey {
  zu::Bytes D;   // private exponent
  zu::Bytes Dp;  // d mod (p - 1)
  zu::Bytes Dq;  // d mod (q - 1)
  zu::Bytes P;   // first prime
  zu::Bytes Q;   // second prime
  zu::Bytes Qi;  // q^-1 mod p

  RsaOaep();
  RsaOaep(const RsaOaep&) = default;
  RsaOaep(RsaOaep&&) = default;
  RsaOaep& operator=(const RsaOaep&) = default;
  RsaOaep& operator=(RsaOaep&&) = default;
  ~RsaOaep();

  const PubKey& Public() const { return *this; }
  // Checks the key ID, decodes the data (padded or not) and decrypts with
  // the key's own hash; the message's enc is not consulted.
  Result<zu::Bytes> Decrypt(const JwkMessage& message) const;

  // Compares the key values (not the cache below).
  bool operator==(const RsaOaep& other) const;

 private:
  // OpenSSL's form of the key, built on first use and shared by copies:
  // building it (Montgomery and blinding set-up) costs as much as one
  // decryption, and a keyset's key unwraps many vault keys. It is rebuilt
  // whenever the values above no longer match it.
  std::shared_ptr<detail::RsaKeyCache> cache_;
};

// A new 2048-bit key pair with exponent 65537 and a random 26-character key ID.
Result<RsaOaep> NewRsaOaep(RsaOaepAlg alg);

// The public key in JSON: alg, ext, e, n, key_ops, kty, kid.
struct PubKeyMsg {
  std::string alg;
  bool ext = false;
  std::string e;  // unpadded Base64url
  std::string n;
  std::optional<std::vector<std::string>> key_ops;  // absent stays absent
  std::string kty;
  std::string kid;

  // e then n decoded (padded or not), alg by name, kid copied.
  Result<PubKey> Key() const;
  // With key_ops as the uses; empty when e or n does not decode.
  jwk::Fingerprint Fingerprint() const;
  // {"pubKey":{the seven members},"fingerprint":"<legible>"}; the
  // fingerprint is left out when empty.
  std::string ToJSON() const;
  json::Record ToRecord() const;

  static Result<PubKeyMsg> FromValue(const json::Value& v);
  static Result<PubKeyMsg> FromJSON(std::string_view text);

  bool operator==(const PubKeyMsg&) const = default;
};

// The whole key pair in JSON: the public members, then d, dp, dq, p, q, qi.
struct RsaOaepMessage : PubKeyMsg {
  std::string d, dp, dq, p, q, qi;

  RsaOaepMessage() = default;
  RsaOaepMessage(const RsaOaepMessage&) = default;
  RsaOaepMessage(RsaOaepMessage&&) = default;
  RsaOaepMessage& operator=(const RsaOaepMessage&) = default;
  RsaOaepMessage& operator=(RsaOaepMessage&&) = default;
  ~RsaOaepMessage();

  // d, dp, dq, e, n, p, q, qi decoded in this order, then alg and kid.
  Result<RsaOaep> Key() const;
  // All thirteen members (private values included).
  json::Record ToRecord() const;
  zu::Bytes Bytes() const;
  // ToJSON (inherited) prints only the public members.

  static Result<RsaOaepMessage> FromValue(const json::Value& v);
  static Result<RsaOaepMessage> FromJSON(std::string_view text);

  bool operator==(const RsaOaepMessage&) const = default;
};

PubKeyMsg PubKeyMsgFromPubKey(const PubKey& key);
RsaOaepMessage RsaOaepMessageFromKey(const RsaOaep& key);

}  // namespace zu::crypto::jwk
