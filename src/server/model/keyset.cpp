/*
 * Reads and writes the encrypted key sets of an account, and wraps and unwraps them. An encrypted
 * key set holds a symmetric key encrypted under some wrapping key and an RSA key pair encrypted
 * under that symmetric key. Unwrapping decrypts the symmetric key first, then the pair, and
 * wrapping does the reverse. Plaintext key JSON is wiped with crypto::Cleanse once used. The
 * members encSPriKey and spubKey are not interpreted and are carried through reading and writing
 * as they came.
 */
#include "server/model/keyset.hpp"

#include <initializer_list>
#include <limits>

#include "base64/base64.hpp"
#include "crypto/muk.hpp"
#include "crypto/primitives.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::model {
namespace {

// A member kept as it was sent (any kind); null when absent.
json::Record Carry(const json::Value& obj, std::string_view name) {
  const json::Value* m = json::Find(obj, name);
  // An absent member gives null; a present one, of any kind including null, is copied by writing
  // it out and parsing it back as a Record.
  if (m == nullptr) return nullptr;
  return json::Record::parse(m->dump());
}

Result<crypto::jwk::JwkMessage> ReadMessage(const json::Value& obj, std::string_view name) {
  const json::Value* m = json::Find(obj, name);
  // Absent or null gives an empty message; any kind other than an object is an error naming the
  // member.
  if (m == nullptr || m->is_null()) return crypto::jwk::JwkMessage{};
  if (auto st = ExpectObject(*m, "member \"" + std::string(name) + "\""); !st) return std::unexpected(st.error());
  return crypto::jwk::JwkMessage::FromValue(*m);
}

}  // namespace

Bytes EncryptedSymmetricKey::Salt() const {
  auto salt = base64::RawURLDecode(p2s);
  // Text that is not valid unpadded Base64url gives an empty salt.
  return salt ? std::move(*salt) : Bytes{};
}

json::Record EncryptedSymmetricKey::ToRecord() const {
  // The salt parameters sit in the same object as the message's own members.
  json::Record r = message.ToRecord();
  r["alg"] = alg;
  r["p2c"] = p2c;
  r["p2s"] = p2s;
  return r;
}

Result<EncryptedSymmetricKey> EncryptedSymmetricKey::FromValue(const json::Value& v) {
  EncryptedSymmetricKey out;
  if (auto st = ExpectObject(v, "member \"encSymKey\""); !st) return std::unexpected(st.error());
  // ExpectObject lets null through, so null reads as an empty key.
  if (v.is_null()) return out;
  auto message = crypto::jwk::JwkMessage::FromValue(v);
  if (!message) return std::unexpected(message.error());
  out.message = std::move(*message);
  if (auto st = FirstError({json::Get(v, "alg", out.alg), json::Get(v, "p2c", out.p2c), json::Get(v, "p2s", out.p2s)});
      !st) {
    return std::unexpected(st.error());
  }
  return out;
}

Result<Bytes> EncryptedKeySet::ComputeMUK(std::string_view email, std::string_view password,
                                          const crypto::AccountKey& accountKey) const {
  // The count must fit a uint32 before the cast: -1 or 5000000000 fail with the count in the
  // message.
  if (encSymKey.p2c < 0 || encSymKey.p2c > std::numeric_limits<uint32_t>::max()) {
    return Fail("Invalid MUK iteration count " + std::to_string(encSymKey.p2c) + ".");
  }
  return crypto::ComputeMUK(encSymKey.alg, email, password, accountKey, encSymKey.Salt(),
                            static_cast<uint32_t>(encSymKey.p2c));
}

json::Record EncryptedKeySet::ToRecord() const {
  json::Record r = json::Record::object();
  r["uuid"] = uuid;
  r["encryptedBy"] = encryptedBy;
  r["sn"] = sn;
  r["encSymKey"] = encSymKey.ToRecord();
  r["encPriKey"] = encPriKey.ToRecord();
  if (pubKey) {
    r["pubKey"] = pubKey->ToRecord();
  } else {
    // pubKey is always written, as null when absent.
    r["pubKey"] = nullptr;
  }
  r["encSPriKey"] = encSPriKey;
  r["spubKey"] = spubKey;
  return r;
}

Result<EncryptedKeySet> EncryptedKeySet::FromValue(const json::Value& v) {
  EncryptedKeySet out;
  if (auto st = FirstError({ExpectObject(v, "keyset"), json::Get(v, "uuid", out.uuid),
                            json::Get(v, "encryptedBy", out.encryptedBy), json::Get(v, "sn", out.sn)});
      !st) {
    return std::unexpected(st.error());
  }
  // A null encSymKey is handed to FromValue, which returns an empty key.
  if (const json::Value* m = json::Find(v, "encSymKey"); m != nullptr) {
    auto key = EncryptedSymmetricKey::FromValue(*m);
    if (!key) return std::unexpected(key.error());
    out.encSymKey = std::move(*key);
  }
  auto pri = ReadMessage(v, "encPriKey");
  if (!pri) return std::unexpected(pri.error());
  out.encPriKey = std::move(*pri);
  if (const json::Value* m = json::Find(v, "pubKey"); m != nullptr && !m->is_null()) {
    if (auto st = ExpectObject(*m, "member \"pubKey\""); !st) return std::unexpected(st.error());
    auto pub = crypto::jwk::PubKeyMsg::FromValue(*m);
    if (!pub) return std::unexpected(pub.error());
    out.pubKey = std::move(*pub);
  }
  out.encSPriKey = Carry(v, "encSPriKey");
  out.spubKey = Carry(v, "spubKey");
  return out;
}

namespace {

std::string_view AsText(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Steps 2 to 4 of unwrapping, once the symmetric key's JSON is known.
Result<crypto::KeySet> FinishDecryption(const Result<Bytes>& symKeyJSON, const crypto::jwk::JwkMessage& encPriKey) {
  // The order follows the nesting: the symmetric key's JSON, then the key, then the private-key
  // message it decrypts, then the key pair.
  if (!symKeyJSON) return std::unexpected(symKeyJSON.error());
  auto sym = crypto::SymmetricKey::FromJSON(AsText(*symKeyJSON));
  if (!sym) return std::unexpected(sym.error());
  auto priJSON = sym->Decrypt(encPriKey);
  if (!priJSON) return std::unexpected(priJSON.error());
  auto message = crypto::jwk::RsaOaepMessage::FromJSON(AsText(*priJSON));
  // The decrypted pair JSON is wiped before the parse result is checked, so it is wiped on both
  // paths.
  crypto::Cleanse(*priJSON);
  if (!message) return std::unexpected(message.error());
  auto pair = message->Key();
  if (!pair) return std::unexpected(pair.error());
  // The KID is taken before sym is moved into the result.
  std::string kid = sym->KID();
  return crypto::KeySet{std::move(kid), std::move(*sym), std::move(*pair)};
}

template <class WrappingKey>
Result<EncryptedKeySet> Wrap(const crypto::KeySet& keyset, const WrappingKey& key, const std::string& keyID) {
  // Each plaintext JSON is wiped right after its encryption, whether or not that encryption
  // succeeded.
  crypto::jwk::RsaOaepMessage pair = crypto::jwk::RsaOaepMessageFromKey(keyset.KeyPair);
  Bytes pairJSON = pair.Bytes();
  auto encPriKey = keyset.SymKey.Encrypt(pairJSON);
  crypto::Cleanse(pairJSON);
  if (!encPriKey) return std::unexpected(encPriKey.error());
  Bytes symJSON = keyset.SymKey.Bytes();
  auto encSymKey = key.Encrypt(symJSON);
  crypto::Cleanse(symJSON);
  if (!encSymKey) return std::unexpected(encSymKey.error());
  EncryptedKeySet out;
  out.uuid = keyset.KID;
  out.encryptedBy = keyID;
  // A freshly wrapped set always gets serial number 1.
  out.sn = 1;
  out.encSymKey.message = std::move(*encSymKey);
  out.encPriKey = std::move(*encPriKey);
  // Only the public half of the message is kept as pubKey.
  out.pubKey = static_cast<const crypto::jwk::PubKeyMsg&>(pair);
  return out;
}

}  // namespace

Result<crypto::KeySet> EncryptedKeySet::DecryptWithSymmetricKey(const crypto::SymmetricKey& key) const {
  auto symKeyJSON = key.Decrypt(encSymKey.message);
  auto out = FinishDecryption(symKeyJSON, encPriKey);
  // FinishDecryption only borrows the JSON, so it is wiped here after use, on success or failure.
  if (symKeyJSON) crypto::Cleanse(*symKeyJSON);
  return out;
}

Result<crypto::KeySet> EncryptedKeySet::DecryptWithKeyPairKey(const crypto::jwk::RsaOaep& key) const {
  auto symKeyJSON = key.Decrypt(encSymKey.message);
  auto out = FinishDecryption(symKeyJSON, encPriKey);
  if (symKeyJSON) crypto::Cleanse(*symKeyJSON);
  return out;
}

Result<EncryptedKeySet> EncryptKeySetWithKeyPair(const crypto::KeySet& keyset, const crypto::jwk::RsaOaep& key) {
  // Wrapping under a key pair encrypts with its public half and records the pair's KID as
  // encryptedBy.
  return Wrap(keyset, key.Public(), key.KID);
}

Result<EncryptedKeySet> EncryptKeySetWithPubKey(const crypto::KeySet& keyset, const crypto::jwk::PubKey& key) {
  return Wrap(keyset, key, key.KID);
}

Result<EncryptedKeySet> EncryptKeySetWithSymmetricKey(const crypto::KeySet& keyset, const crypto::SymmetricKey& key) {
  return Wrap(keyset, key, key.KID());
}

const EncryptedKeySet* EncryptedKeySets::EncryptedByMP() const {
  for (const auto& k : keysets) {
    // The first key set whose encryptedBy equals kMasterKeySetEncryptor is returned; null when
    // none does.
    if (k.encryptedBy == kMasterKeySetEncryptor) return &k;
  }
  return nullptr;
}

json::Record EncryptedKeySets::ToRecord() const {
  json::Record r = json::Record::object();
  r["version"] = version;
  json::Record list = json::Record::array();
  for (const auto& k : keysets) list.push_back(k.ToRecord());
  r["keysets"] = std::move(list);
  return r;
}

Result<EncryptedKeySets> EncryptedKeySets::FromValue(const json::Value& v) {
  EncryptedKeySets out;
  if (auto st = FirstError({ExpectObject(v, "keysets answer"), json::Get(v, "version", out.version)}); !st) {
    return std::unexpected(st.error());
  }
  const json::Value* list = json::Find(v, "keysets");
  // Absent or null keysets give an empty list, with the version already read.
  if (list == nullptr || list->is_null()) return out;
  if (!list->is_array()) {
    return Fail("json: cannot unmarshal " + std::string(json::KindName(*list)) + " into member \"keysets\"");
  }
  for (const auto& k : *list) {
    auto ks = EncryptedKeySet::FromValue(k);
    if (!ks) return std::unexpected(ks.error());
    out.keysets.push_back(std::move(*ks));
  }
  return out;
}

}  // namespace zu::server::model
