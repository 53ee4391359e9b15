/*
 * Turns RSA-OAEP keys between raw bytes, JSON messages and OpenSSL keys, and encrypts and decrypts
 * with them. Encrypt and Decrypt both go through BuildKey, which checks the big-endian values and
 * assembles an EVP_PKEY through a parameter builder. Decrypt keeps the built private key in a
 * cache shared by copies of the pair, keyed by a SHA-256 digest of its values. NewRsaOaep
 * generates a pair and reads its values back as minimal bytes; the JSON forms carry each value as
 * unpadded Base64url, and the types holding private values wipe them when destroyed.
 */
#include "crypto/jwk/rsa.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <mutex>

#include "base64/base64.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha/sha.hpp"
#include "uuid/uuid.hpp"

namespace zu::crypto::jwk {

namespace detail {

// Guarded by mu; digest and key are always set together, so a cached key is reused only for values
// whose digest matches.
struct RsaKeyCache {
  std::mutex mu;
  zu::Bytes digest;  // SHA-256 of the values the key was built from
  std::shared_ptr<EVP_PKEY> key;
};

}  // namespace detail

namespace {

// Each deleter lets unique_ptr release an OpenSSL object with its own free function; BIGNUMs go
// through BN_clear_free, which wipes them before freeing.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct ParamBldDeleter {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamDeleter {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Indexed by the RsaOaepAlg value: 0 for kNone, 1 and 2 for the two OAEP names.
constexpr std::string_view kAlgNames[] = {"", "RSA-OAEP", "RSA-OAEP-256"};

Error NoAlgorithmError() { return Error("RSA key has no OAEP algorithm (alg is neither RSA-OAEP nor RSA-OAEP-256)"); }

// Private values live in memory that is wiped when freed.
Bn ToBn(const zu::Bytes& bytes, bool secret) {
  // BN_bin2bn reads big-endian bytes, and leading zero bytes are harmless; empty bytes give zero,
  // which BuildKey rejects for the modulus. An allocation failure is thrown, not returned as a
  // Result.
  BIGNUM* bn = secret ? BN_secure_new() : BN_new();
  if (bn == nullptr) throw std::bad_alloc();
  Bn owned(bn);
  if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn) == nullptr) throw std::bad_alloc();
  return owned;
}

// The public exponent must suit the RSA primitive: at least 2, below 2^31.
Status CheckExponent(const zu::Bytes& e) {
  uint64_t value = 0;
  for (uint8_t b : e) {
    // Stopping once the value reaches 2^31 keeps later bytes from overflowing 64 bits; the verdict
    // stays "too large". Leading zeros add nothing: {0x00,0x01,0x00,0x01} reads as 65537, just
    // like {0x01,0x00,0x01}. An empty e reads as 0 and fails.
    if (value >= (uint64_t{1} << 31)) break;
    value = (value << 8) | b;
  }
  if (value < 2 || value >= (uint64_t{1} << 31)) return Fail("crypto/rsa: public exponent out of range");
  return {};
}

Result<Pkey> BuildKey(const PubKey& pub, const RsaOaep* priv) {
  // 2049 bytes allows a 16384-bit modulus plus one leading zero byte.
  if (pub.N.size() > 16384 / 8 + 1) return Fail("crypto/rsa: modulus too large");
  Bn n = ToBn(pub.N, false);
  // Catches both an empty N and one made only of zero bytes.
  if (BN_is_zero(n.get())) return Fail("crypto/rsa: missing public modulus");
  if (auto st = CheckExponent(pub.E); !st) return std::unexpected(st.error());
  Bn e = ToBn(pub.E, false);

  std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
  if (!bld) throw std::bad_alloc();
  // The pushes are chained through ok, so the first failure skips the rest; it is reported once,
  // after the private-value checks below.
  bool ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1;
  // The builder keeps only pointers to these numbers, so they must live until
  // OSSL_PARAM_BLD_to_param copies them. Each unique_ptr keeps its BIGNUM at a fixed address while
  // the vector grows, and the numbers are wiped on every return.
  std::vector<Bn> secrets;
  if (priv != nullptr) {
    if (priv->D.empty()) return Fail("crypto/rsa: missing private exponent");
    // A private exponent is below the modulus, so one byte more than N leaves room only for a
    // leading zero.
    if (priv->D.size() > pub.N.size() + 1) return Fail("crypto/rsa: private exponent too large");
    secrets.push_back(ToBn(priv->D, true));
    ok = ok && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, secrets.back().get()) == 1;
    // The CRT values speed decryption up; they are used only when all are present.
    const bool crt = !priv->P.empty() && !priv->Q.empty() && !priv->Dp.empty() && !priv->Dq.empty() &&
                     !priv->Qi.empty() && priv->P.size() <= pub.N.size() && priv->Q.size() <= pub.N.size() &&
                     priv->Dp.size() <= pub.N.size() && priv->Dq.size() <= pub.N.size() &&
                     priv->Qi.size() <= pub.N.size();
    // When any CRT value is missing or longer than N, the key is built from n, e and d alone.
    if (crt) {
      const std::pair<const char*, const zu::Bytes*> values[] = {
          {OSSL_PKEY_PARAM_RSA_FACTOR1, &priv->P},       {OSSL_PKEY_PARAM_RSA_FACTOR2, &priv->Q},
          {OSSL_PKEY_PARAM_RSA_EXPONENT1, &priv->Dp},    {OSSL_PKEY_PARAM_RSA_EXPONENT2, &priv->Dq},
          {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &priv->Qi},
      };
      for (const auto& [name, bytes] : values) {
        secrets.push_back(ToBn(*bytes, true));
        ok = ok && OSSL_PARAM_BLD_push_BN(bld.get(), name, secrets.back().get()) == 1;
      }
    }
  }
  if (!ok) return std::unexpected(OpensslError("crypto/rsa: building the key"));
  std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return std::unexpected(OpensslError("crypto/rsa: building the key"));

  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return std::unexpected(OpensslError("crypto/rsa"));
  EVP_PKEY* key = nullptr;
  // The public selection builds from n and e only; the key-pair selection also takes d and, when
  // pushed, the CRT values.
  int selection = priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1 || key == nullptr) {
    return std::unexpected(OpensslError("crypto/rsa: invalid key"));
  }
  return Pkey(key);
}

// Sets OAEP padding with the same hash for OAEP and MGF1 and the empty label.
bool SetOaep(EVP_PKEY_CTX* ctx, RsaOaepAlg alg) {
  // md is a local string because the parameters point into its buffer without copying it, so it
  // must outlive EVP_PKEY_CTX_set_params. A size of 0 makes OpenSSL measure the string itself.
  std::string md(Hash(alg));
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, const_cast<char*>(OSSL_PKEY_RSA_PAD_MODE_OAEP),
                                       0),
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, md.data(), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST, md.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  return EVP_PKEY_CTX_set_params(ctx, params) == 1;
}

Result<zu::Bytes> Decode(const std::string& text) { return base64::RawURLDecode(text); }

Status ReadString(const json::Value& v, const char* name, std::string& out) { return json::Get(v, name, out); }

Status ReadPublic(const json::Value& v, PubKeyMsg& m) {
  if (!v.is_object()) return Fail(std::string("cannot read a JSON ") + json::KindName(v) + " as an RSA key");
  for (auto [name, field] : {std::pair{"alg", &m.alg}, {"e", &m.e}, {"n", &m.n}, {"kty", &m.kty}, {"kid", &m.kid}}) {
    if (auto st = ReadString(v, name, *field); !st) return st;
  }
  if (auto st = json::Get(v, "ext", m.ext); !st) return st;
  // A key_ops that is absent or null leaves the optional empty, so ToRecord later writes null back
  // rather than an empty list.
  if (const json::Value* ops = json::Find(v, "key_ops"); ops != nullptr && !ops->is_null()) {
    std::vector<std::string> list;
    if (auto st = json::Get(v, "key_ops", list); !st) return st;
    m.key_ops = std::move(list);
  }
  return {};
}

void WipeStrings(std::initializer_list<std::string*> fields) {
  for (std::string* s : fields) Cleanse(*s);
}

}  // namespace

std::string_view String(RsaOaepAlg alg) {
  int i = static_cast<int>(alg);
  // Values outside 0..2 fall back to the empty name of kNone.
  return i >= 0 && i < 3 ? kAlgNames[i] : kAlgNames[0];
}

RsaOaepAlg RsaOaepAlgFromString(std::string_view name) {
  if (name == kAlgNames[1]) return RsaOaepAlg::kRsaOaep;
  if (name == kAlgNames[2]) return RsaOaepAlg::kRsaOaep256;
  return RsaOaepAlg::kNone;
}

std::string_view Hash(RsaOaepAlg alg) {
  switch (alg) {
    case RsaOaepAlg::kRsaOaep: return "SHA1";
    case RsaOaepAlg::kRsaOaep256: return "SHA256";
    default: return "";
  }
}

std::string makeLegible(const zu::Bytes& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    // A space goes before every third byte after the first. For example, the bytes ab cd ef 01 23
    // 45 give "abcdef 012345", and 24 bytes give 8 groups, 55 characters.
    if (i > 0 && i % 3 == 0) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

Fingerprint NewRSAFingerprint(const zu::Bytes& e, const zu::Bytes& n, std::optional<std::vector<std::string>> uses) {
  Fingerprint f;
  f.Kind = "RSA";
  // Only nullopt becomes {"encrypt"}; an empty vector that is passed in stays empty.
  f.Uses = uses ? std::move(*uses) : std::vector<std::string>{"encrypt"};
  sha::Sha256Hasher h;
  // The decimal length and the zero byte mark where e ends and n begins. For e = {01,00,01} the
  // input is "3", 0x00, 01 00 01, then n, so moving a byte between e and n changes the hashed
  // input.
  h.Update(std::to_string(e.size()));
  const uint8_t zero = 0;
  h.Update(std::span<const uint8_t>(&zero, 1));
  h.Update(e);
  h.Update(n);
  zu::Bytes digest = h.Finish();
  // SHA-256 yields 32 bytes, of which the first 24 are kept.
  f.Data.assign(digest.begin(), digest.begin() + 24);
  f.Legible = makeLegible(f.Data);
  return f;
}

// ---- PubKey ----

Result<JwkMessage> PubKey::Encrypt(const zu::Bytes& plaintext) const {
  // Checked before building, so kNone never reaches SetOaep with an empty hash name.
  if (Alg != RsaOaepAlg::kRsaOaep && Alg != RsaOaepAlg::kRsaOaep256) return std::unexpected(NoAlgorithmError());
  auto key = BuildKey(*this, nullptr);
  if (!key) return std::unexpected(key.error());
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !SetOaep(ctx.get(), Alg)) {
    return std::unexpected(OpensslError("crypto/rsa"));
  }
  size_t out_len = 0;
  // With a null output buffer the call only reports the needed size; the second call writes the
  // bytes and may lower out_len.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, plaintext.data(), plaintext.size()) != 1) {
    return std::unexpected(OpensslError("crypto/rsa"));
  }
  zu::Bytes out(out_len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &out_len, plaintext.data(), plaintext.size()) != 1) {
    // The likely cause: the plaintext is longer than k - 2·hLen - 2 bytes.
    return std::unexpected(OpensslError("crypto/rsa: encryption failed"));
  }
  out.resize(out_len);
  JwkMessage m;
  m.kid = KID;
  m.enc = String(Alg);
  m.cty = kContentType;
  // Padded Base64url, unlike the key members; iv stays empty, so it is left out of the JSON.
  m.data = base64::URLEncode(out);
  return m;
}

Result<zu::Bytes> PubKey::Decrypt(const JwkMessage&) const { return Fail("Cannot decrypt with a public key"); }

Fingerprint PubKey::Fingerprint() const { return NewRSAFingerprint(E, N); }

// ---- RsaOaep ----

RsaOaep::RsaOaep() : cache_(std::make_shared<detail::RsaKeyCache>()) {}

bool RsaOaep::operator==(const RsaOaep& o) const {
  return static_cast<const PubKey&>(*this) == static_cast<const PubKey&>(o) && D == o.D && Dp == o.Dp && Dq == o.Dq &&
         P == o.P && Q == o.Q && Qi == o.Qi;
}

RsaOaep::~RsaOaep() {
  for (zu::Bytes* b : {&D, &Dp, &Dq, &P, &Q, &Qi}) Cleanse(*b);
}

Result<zu::Bytes> RsaOaep::Decrypt(const JwkMessage& message) const {
  // The key ID is compared before any decoding or key building, so a message for another key fails
  // with both IDs named.
  if (message.kid != KID) {
    return Fail("Attempting to decrypt message with KID " + message.kid + " using KID " + KID +
                ". Client used wrong Key.");
  }
  auto data = Decode(message.data);
  if (!data) return std::unexpected(data.error());
  if (Alg != RsaOaepAlg::kRsaOaep && Alg != RsaOaepAlg::kRsaOaep256) return std::unexpected(NoAlgorithmError());
  std::shared_ptr<EVP_PKEY> key;
  {
    // Identifies the values, lengths included, so that a changed key is rebuilt.
    sha::Sha256Hasher h;
    // Each value's 64-bit length, in host byte order, is hashed before the value itself, so
    // shifting bytes between neighbouring values changes the digest. N and E are included, so a
    // changed public half also forces a rebuild.
    for (const zu::Bytes* v : {&N, &E, &D, &P, &Q, &Dp, &Dq, &Qi}) {
      uint64_t len = v->size();
      h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&len), sizeof len));
      h.Update(*v);
    }
    zu::Bytes digest = h.Finish();
    std::unique_lock<std::mutex> lock;
    // A moved-from pair has a null cache_ after the defaulted move, so it builds the key on every
    // call without caching.
    if (cache_) {
      // The lock is held through the build as well, so callers sharing one cache build the key
      // once rather than each building it.
      lock = std::unique_lock(cache_->mu);
      if (cache_->key && cache_->digest == digest) key = cache_->key;
    }
    if (!key) {
      auto built = BuildKey(*this, this);
      if (!built) return std::unexpected(built.error());
      // The shared_ptr keeps this key alive for the rest of the call, even if another caller later
      // replaces the cached one.
      key = std::shared_ptr<EVP_PKEY>(built->release(), EVP_PKEY_free);
      if (cache_) {
        cache_->key = key;
        cache_->digest = std::move(digest);
      }
    }
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !SetOaep(ctx.get(), Alg)) {
    return std::unexpected(OpensslError("crypto/rsa"));
  }
  // One message for every failure of the decryption itself, so that the
  // kind of padding failure cannot be told apart.
  auto failed = [] {
    // Clearing OpenSSL's error queue keeps the specific padding error out of any later error text.
    ERR_clear_error();
    return Fail("crypto/rsa: decryption error");
  };
  size_t out_len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len, data->data(), data->size()) != 1) return failed();
  zu::Bytes out(out_len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_len, data->data(), data->size()) != 1) {
    // Any partly written plaintext is wiped before the buffer is freed.
    Cleanse(out);
    return failed();
  }
  out.resize(out_len);
  return out;
}

Result<RsaOaep> NewRsaOaep(RsaOaepAlg alg) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return std::unexpected(OpensslError("crypto/rsa: key generation"));
  // 2048 bits, two primes and exponent 65537 are set here explicitly; the alg argument only names
  // the hash and does not affect generation.
  unsigned int bits = 2048, primes = 2;
  Bn e(BN_new());
  if (!e || BN_set_word(e.get(), 65537) != 1) throw std::bad_alloc();
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_PRIMES, &primes),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1) {
    return std::unexpected(OpensslError("crypto/rsa: key generation"));
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &raw) != 1 || raw == nullptr) {
    return std::unexpected(OpensslError("crypto/rsa: key generation"));
  }
  Pkey key(raw);
  auto id = uuid::New();
  if (!id) return std::unexpected(id.error());

  RsaOaep out;
  out.Alg = alg;
  out.KID = id->Short();
  const std::pair<const char*, zu::Bytes*> values[] = {
      {OSSL_PKEY_PARAM_RSA_E, &out.E},          {OSSL_PKEY_PARAM_RSA_N, &out.N},
      {OSSL_PKEY_PARAM_RSA_D, &out.D},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &out.P},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &out.Q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &out.Dp},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &out.Dq}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &out.Qi},
  };
  for (const auto& [name, field] : values) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &bn) != 1 || bn == nullptr) {
      return std::unexpected(OpensslError("crypto/rsa: reading the generated key"));
    }
    // The number is freed, and wiped, at the end of each pass. Values come out minimal, so 65537
    // becomes the three bytes 01 00 01, and the fingerprint hashes exactly these bytes.
    Bn owned(bn);
    // Minimal big-endian bytes: no leading zeros.
    field->resize(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, field->data());
  }
  return out;
}

// ---- JSON forms ----

PubKeyMsg PubKeyMsgFromPubKey(const PubKey& key) {
  PubKeyMsg m;
  m.alg = String(key.Alg);
  m.ext = true;
  m.e = base64::RawURLEncode(key.E);
  m.n = base64::RawURLEncode(key.N);
  // ext and key_ops are fixed, so this message's fingerprint lists both uses, while
  // PubKey::Fingerprint gives "encrypt" alone. Data is the same for both, since e and n come back
  // unchanged from Base64url.
  m.key_ops = std::vector<std::string>{"encrypt", "decrypt"};
  m.kty = "RSA";
  m.kid = key.KID;
  return m;
}

RsaOaepMessage RsaOaepMessageFromKey(const RsaOaep& key) {
  RsaOaepMessage m;
  // Fills the public members through the base-class assignment, then adds the six private values.
  static_cast<PubKeyMsg&>(m) = PubKeyMsgFromPubKey(key);
  m.d = base64::RawURLEncode(key.D);
  m.dp = base64::RawURLEncode(key.Dp);
  m.dq = base64::RawURLEncode(key.Dq);
  m.p = base64::RawURLEncode(key.P);
  m.q = base64::RawURLEncode(key.Q);
  m.qi = base64::RawURLEncode(key.Qi);
  return m;
}

Result<PubKey> PubKeyMsg::Key() const {
  PubKey k;
  auto ev = Decode(e);
  if (!ev) return std::unexpected(ev.error());
  auto nv = Decode(n);
  if (!nv) return std::unexpected(nv.error());
  k.E = std::move(*ev);
  k.N = std::move(*nv);
  // An unknown alg gives kNone without an error; Encrypt then fails with NoAlgorithmError.
  k.Alg = RsaOaepAlgFromString(alg);
  k.KID = kid;
  return k;
}

Fingerprint PubKeyMsg::Fingerprint() const {
  auto ev = Decode(e);
  auto nv = Decode(n);
  // If either value fails to decode, the result is an empty Fingerprint, which ToJSON leaves out.
  if (!ev || !nv) return jwk::Fingerprint{};
  return NewRSAFingerprint(*ev, *nv, key_ops);
}

json::Record PubKeyMsg::ToRecord() const {
  json::Record r = json::Record::object();
  r["alg"] = alg;
  r["ext"] = ext;
  r["e"] = e;
  r["n"] = n;
  // A missing key_ops is written as null rather than left out, and ReadPublic reads null back as
  // missing.
  r["key_ops"] = key_ops ? json::Record(*key_ops) : json::Record(nullptr);
  r["kty"] = kty;
  r["kid"] = kid;
  return r;
}

std::string PubKeyMsg::ToJSON() const {
  json::Record out = json::Record::object();
  out["pubKey"] = PubKeyMsg::ToRecord();
  // key_ops supplies the uses here, but only Data goes into the legible text.
  std::string legible = Fingerprint().Legible;
  if (!legible.empty()) out["fingerprint"] = legible;
  return json::Write(out);
}

Result<PubKeyMsg> PubKeyMsg::FromValue(const json::Value& v) {
  PubKeyMsg m;
  // Null reads as an empty message; any other non-object fails in ReadPublic.
  if (v.is_null()) return m;
  if (auto st = ReadPublic(v, m); !st) return std::unexpected(st.error());
  return m;
}

Result<PubKeyMsg> PubKeyMsg::FromJSON(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return std::unexpected(v.error());
  return FromValue(*v);
}

RsaOaepMessage::~RsaOaepMessage() { WipeStrings({&d, &dp, &dq, &p, &q, &qi}); }

Result<RsaOaep> RsaOaepMessage::Key() const {
  RsaOaep k;
  // Decoding stops at the first value that fails, returning its error; k's destructor then wipes
  // whatever was already decoded.
  const std::pair<const std::string*, zu::Bytes*> order[] = {
      {&d, &k.D}, {&dp, &k.Dp}, {&dq, &k.Dq}, {&e, &k.E}, {&n, &k.N}, {&p, &k.P}, {&q, &k.Q}, {&qi, &k.Qi},
  };
  for (const auto& [text, field] : order) {
    auto bytes = Decode(*text);
    if (!bytes) return std::unexpected(bytes.error());
    *field = std::move(*bytes);
  }
  k.Alg = RsaOaepAlgFromString(alg);
  k.KID = kid;
  return k;
}

json::Record RsaOaepMessage::ToRecord() const {
  json::Record r = PubKeyMsg::ToRecord();
  r["d"] = d;
  r["dp"] = dp;
  r["dq"] = dq;
  r["p"] = p;
  r["q"] = q;
  r["qi"] = qi;
  return r;
}

zu::Bytes RsaOaepMessage::Bytes() const {
  json::Record r = ToRecord();
  std::string text = json::Write(r);
  // The record's copies of the private values are wiped, and the text once it has been copied; the
  // returned bytes still hold them in full.
  for (const char* name : {"d", "dp", "dq", "p", "q", "qi"}) Cleanse(r[name].get_ref<std::string&>());
  zu::Bytes out = ToBytes(text);
  Cleanse(text);
  return out;
}

Result<RsaOaepMessage> RsaOaepMessage::FromValue(const json::Value& v) {
  RsaOaepMessage m;
  if (v.is_null()) return m;
  if (auto st = ReadPublic(v, m); !st) return std::unexpected(st.error());
  for (auto [name, field] :
       {std::pair{"d", &m.d}, {"dp", &m.dp}, {"dq", &m.dq}, {"p", &m.p}, {"q", &m.q}, {"qi", &m.qi}}) {
    if (auto st = ReadString(v, name, *field); !st) return std::unexpected(st.error());
  }
  return m;
}

Result<RsaOaepMessage> RsaOaepMessage::FromJSON(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return std::unexpected(v.error());
  auto m = FromValue(*v);
  // The parsed document held the private values too.
  if (v->is_object()) {
    for (auto& [name, member] : v->items()) {
      if (member.is_string() && name != "kid" && name != "alg" && name != "kty" && name != "e" && name != "n") {
        Cleanse(member.get_ref<std::string&>());
      }
    }
  }
  return m;
}

}  // namespace zu::crypto::jwk
