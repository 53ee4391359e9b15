/*
 * Holds an AES-GCM key in JSON Web Key form and seals or opens data with it. The key material is
 * kept base64url-encoded in k_; RawKey decodes it for each operation, and the decoded copy is
 * wiped afterwards. Sealing writes the ciphertext and tag into the caller's buffer in place, under
 * a fresh random nonce. The JwkMessage forms carry the kid, algorithm, nonce and data as text.
 * Keys are read from and written to JSON, and the New functions build keys either from raw bytes
 * or from 32 random bytes.
 */
#include "crypto/symmetric_key.hpp"

#include <cstring>

#include "base64/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/primitives.hpp"
#include "uuid/uuid.hpp"

namespace zu::crypto {
namespace {

// 16, 24 and 32 bytes are the AES-128, AES-192 and AES-256 key sizes.
bool ValidKeySize(size_t n) { return n == 16 || n == 24 || n == 32; }

}  // namespace

// The encoded key text is wiped when the object is destroyed.
SymmetricKey::~SymmetricKey() { Cleanse(k_); }

json::Record SymmetricKey::ToRecord() const {
  json::Record r = json::Record::object();
  r["alg"] = alg_;
  r["kid"] = kid_;
  r["k"] = k_;
  // A key without key_ops is written with key_ops set to JSON null rather than leaving the member
  // out.
  r["key_ops"] = key_ops_ ? json::Record(*key_ops_) : json::Record(nullptr);
  r["ext"] = ext_;
  r["kty"] = kty_;
  return r;
}

std::string SymmetricKey::ToJSON() const { return json::Write(ToRecord()); }

zu::Bytes SymmetricKey::Bytes() const {
  std::string text = ToJSON();
  zu::Bytes out = ToBytes(text);
  // Only the intermediate text is wiped; the returned bytes still hold the key.
  Cleanse(text);
  return out;
}

zu::Bytes SymmetricKey::RawKey() const {
  auto raw = base64::StrictRawURLDecode(k_);
  // A k that does not decode gives an empty key, which ValidKeySize then refuses.
  return raw ? std::move(*raw) : zu::Bytes{};
}

Result<zu::Bytes> SymmetricKey::SealInPlace(std::span<uint8_t> buf) const {
  // The last kGcmTagSize bytes are room for the tag; the plaintext is the first len bytes.
  if (buf.size() < kGcmTagSize) return Fail("the buffer has no room for the tag");
  const size_t len = buf.size() - kGcmTagSize;
  zu::Bytes key = RawKey();
  if (!ValidKeySize(key.size())) {
    // On this failure and the nonce failure below, the plaintext part is wiped so the caller is
    // not left holding it.
    Cleanse(buf.first(len));
    return std::unexpected(InvalidKeySizeError(key.size()));
  }
  auto iv = RandomBytes(kGcmNonceSize);
  if (!iv) {
    Cleanse(key);
    Cleanse(buf.first(len));
    return std::unexpected(iv.error());
  }
  // The ciphertext overwrites the plaintext starting at buf.data(), and the tag follows it; the
  // nonce is returned because opening needs it.
  auto st = AesGcmSealTo(key, *iv, buf.first(len), buf.data());
  Cleanse(key);
  if (!st) {
    // The whole buffer is wiped because it may hold a mix of plaintext and ciphertext.
    Cleanse(buf);
    return std::unexpected(st.error());
  }
  return std::move(*iv);
}

Result<SealedData> SymmetricKey::EncryptRaw(zu::Bytes plaintext) const {
  const size_t len = plaintext.size();
  // When the buffer came from SealBuffer, its capacity already covers the tag, so this resize does
  // not reallocate and leave an unwiped copy behind.
  plaintext.resize(len + kGcmTagSize);
  auto iv = SealInPlace(plaintext);
  if (!iv) return std::unexpected(iv.error());
  return SealedData{std::move(*iv), std::move(plaintext)};
}

// The buffer is sealed in place, so no copy of the plaintext is left behind.
namespace {

// A copy of the plaintext with room for the tag, for sealing in place.
zu::Bytes SealBuffer(std::string_view plaintext) {
  zu::Bytes buf;
  buf.reserve(plaintext.size() + kGcmTagSize);
  buf.resize(plaintext.size());
  // memcpy is skipped for empty text, whose data pointer may be null.
  if (!plaintext.empty()) std::memcpy(buf.data(), plaintext.data(), plaintext.size());
  return buf;
}
zu::Bytes SealBuffer(const zu::Bytes& plaintext) {
  return SealBuffer(std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
}

}  // namespace

Result<jwk::JwkMessage> SymmetricKey::Seal(zu::Bytes buf) const {
  auto sealed = EncryptRaw(std::move(buf));
  if (!sealed) return std::unexpected(sealed.error());
  jwk::JwkMessage m;
  m.kid = kid_;
  m.enc = alg_;
  m.cty = jwk::kContentType;
  m.iv = base64::RawURLEncode(sealed->iv);
  m.data = base64::RawURLEncode(sealed->sealed);
  return m;
}

Result<std::string> SymmetricKey::EncryptToJSON(std::string_view plaintext) const {
  zu::Bytes buf = SealBuffer(plaintext);
  auto sealed = EncryptRaw(std::move(buf));
  if (!sealed) return std::unexpected(sealed.error());
  jwk::JwkMessage head;  // all but the data, which is appended in place
  head.kid = kid_;
  head.enc = alg_;
  head.cty = jwk::kContentType;
  head.iv = base64::RawURLEncode(sealed->iv);
  std::string out = head.ToJSON();
  // Base64 of n bytes is about 4n/3 characters: 100 sealed bytes encode to 134, within the 140
  // reserved.
  out.reserve(out.size() + sealed->sealed.size() / 3 * 4 + 8);
  // Dropping the last two characters removes the closing quote of the empty data string and the
  // closing brace, which relies on data being written last; the encoded data and those two
  // characters are then appended.
  out.pop_back();  // the closing brace, after the empty data
  out.pop_back();
  base64::AppendRawURLEncoded(out, sealed->sealed.data(), sealed->sealed.size());
  out += "\"}";
  return out;
}

Result<jwk::JwkMessage> SymmetricKey::Encrypt(const zu::Bytes& plaintext) const {
  zu::Bytes buf = SealBuffer(plaintext);
  return Seal(std::move(buf));
}

Result<jwk::JwkMessage> SymmetricKey::Encrypt(std::string_view plaintext) const {
  zu::Bytes buf = SealBuffer(plaintext);
  return Seal(std::move(buf));
}

Result<zu::Bytes> SymmetricKey::Decrypt(const jwk::JwkMessage& message) const {
  return Decrypt(jwk::JwkMessageView{message.kid, message.enc, message.cty, message.iv, message.data});
}

Result<zu::Bytes> SymmetricKey::Decrypt(const jwk::JwkMessageView& message) const {
  // The key ID is checked first, then the algorithm, before any decoding is done.
  if (message.kid != kid_) {
    return Fail("Attempting to decrypt message with KID " + std::string(message.kid) + " using KID " + kid_ +
                ". Client used wrong Key.");
  }
  if (message.enc != alg_)
    return Fail("Wrong algorithm specified in message. Expected " + alg_ + ", got " + std::string(message.enc));
  auto data = base64::RawURLDecode(message.data);
  if (!data) return std::unexpected(data.error());
  // The key size is checked before the nonce is decoded, so a bad key is reported ahead of a bad
  // nonce.
  if (size_t n = RawKey().size(); !ValidKeySize(n)) return std::unexpected(InvalidKeySizeError(n));
  auto iv = base64::RawURLDecode(message.iv);
  if (!iv) return std::unexpected(iv.error());
  return DecryptRaw(std::move(*data), *iv);
}

Result<size_t> SymmetricKey::OpenInPlace(std::span<uint8_t> sealed, const zu::Bytes& iv) const {
  zu::Bytes key = RawKey();
  if (!ValidKeySize(key.size())) return std::unexpected(InvalidKeySizeError(key.size()));
  // The nonce must be exactly kGcmNonceSize bytes; the decoded key is wiped on this path too.
  if (iv.size() != kGcmNonceSize) {
    Cleanse(key);
    return Fail("Invalid iv in the message: " + std::to_string(iv.size()));
  }
  auto st = AesGcmOpenTo(key, iv, sealed, sealed.data());
  Cleanse(key);
  if (!st) return std::unexpected(st.error());
  // The plaintext occupies the front of the buffer, and its length is the input length minus the
  // tag.
  return sealed.size() - kGcmTagSize;
}

Result<zu::Bytes> SymmetricKey::DecryptRaw(zu::Bytes sealed, const zu::Bytes& iv) const {
  auto len = OpenInPlace(sealed, iv);
  if (!len) return std::unexpected(len.error());
  sealed.resize(*len);
  return sealed;
}

Result<SymmetricKey> SymmetricKey::FromValue(const json::Value& v) {
  SymmetricKey key;
  // A null value yields an empty default key rather than an error.
  if (v.is_null()) return key;
  if (!v.is_object()) return Fail(std::string("cannot read a JSON ") + json::KindName(v) + " as a symmetric key");
  // alg, kid, k and kty are each read through json::Get, and the first error stops the read.
  for (auto [name, field] : {std::pair{"alg", &key.alg_}, {"kid", &key.kid_}, {"k", &key.k_}, {"kty", &key.kty_}}) {
    if (auto st = json::Get(v, name, *field); !st) return std::unexpected(st.error());
  }
  // key_ops stays unset when it is missing or null.
  if (const json::Value* ops = json::Find(v, "key_ops"); ops != nullptr && !ops->is_null()) {
    std::vector<std::string> list;
    if (auto st = json::Get(v, "key_ops", list); !st) return std::unexpected(st.error());
    key.key_ops_ = std::move(list);
  }
  if (auto st = json::Get(v, "ext", key.ext_); !st) return std::unexpected(st.error());
  return key;
}

Result<SymmetricKey> SymmetricKey::FromJSON(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return std::unexpected(v.error());
  auto key = FromValue(*v);
  // The parsed document held the key material too.
  if (v->is_object()) {
    for (auto& [name, member] : v->items()) {
      if ((name == "k" || name == "K") && member.is_string()) Cleanse(member.get_ref<std::string&>());
    }
  }
  return key;
}

SymmetricKey NewSymmetricKey(std::string kid, const zu::Bytes& raw_key) {
  SymmetricKey key;
  key.alg_ = kAlgA256GCM;
  key.kid_ = std::move(kid);
  key.k_ = base64::RawURLEncode(raw_key);
  // The raw key length is not checked here; a key of the wrong size is refused later by
  // ValidKeySize when it is used.
  key.key_ops_ = std::vector<std::string>{"encrypt", "decrypt"};
  key.ext_ = true;
  key.kty_ = "oct";
  return key;
}

SymmetricKey NewSessionSymmetricKey(std::string kid, const zu::Bytes& raw_key) {
  return NewSymmetricKey(std::move(kid), raw_key);
}

Result<SymmetricKey> NewRandomSymmetricKeyWithKID(std::string kid) {
  auto raw = RandomBytes(32);
  if (!raw) return std::unexpected(raw.error());
  SymmetricKey key = NewSymmetricKey(std::move(kid), *raw);
  // The random bytes are wiped once they have been encoded into the key.
  Cleanse(*raw);
  return key;
}

Result<SymmetricKey> NewRandomSymmetricKey() {
  auto id = uuid::New();
  if (!id) return std::unexpected(id.error());
  // The kid is the short form of a new UUID, and a UUID failure is returned unchanged.
  return NewRandomSymmetricKeyWithKID(id->Short());
}

}  // namespace zu::crypto
